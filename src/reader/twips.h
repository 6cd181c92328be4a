// Twips (1/1440 inch) and pixels: the arithmetic behind the sample's picture size. Plain C++ with
// no Windows headers, so that it builds and is tested on any host as well.
#pragma once

namespace vantor {

// Twips in one inch.
constexpr float kTwipsPerInch = 1440.0f;

// Twips that one pixel measures on a display of `pixelsPerInch`; a display that reports no
// usable density (zero or negative) counts as the usual 96 pixels per inch, 15 twips.
float TwipsPerPixel(int pixelsPerInch);

// A picture setting in twips turned into pixels in single precision, as the sample expects it.
// False, with `pixels` untouched, when the division has no finite result (zero, infinity, NaN).
bool TwipsToPixels(short twips, float twipsPerPixel, float* pixels);

}  // namespace vantor
