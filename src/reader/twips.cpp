/*
 * Derives a pixel's size from the display density and divides twips by it: at 96 pixels per inch,
 * 1500 / 15 = 100 pixels.
 */
#include "reader/twips.h"

#include <cmath>

namespace vantor {

float TwipsPerPixel(int pixelsPerInch) {
    return pixelsPerInch > 0 ? kTwipsPerInch / static_cast<float>(pixelsPerInch) : kTwipsPerInch / 96.0f;
}

bool TwipsToPixels(short twips, float twipsPerPixel, float* pixels) {
    if (twipsPerPixel == 0.0f) return false;
    const float quotient = static_cast<float>(twips) / twipsPerPixel;  // single precision throughout
    // A tiny divisor can overflow to infinity.
    if (!std::isfinite(quotient)) return false;
    *pixels = quotient;
    return true;
}

}  // namespace vantor
