// The screen service: how many twips (1/1440 inch) one pixel of the display measures. The
// arithmetic itself is in reader/twips.h.
#pragma once

namespace vantor::screen {

// Each call asks the display afresh. False when the value cannot be had.
bool TwipsPerPixelX(float* twips);
bool TwipsPerPixelY(float* twips);

// Tests replace the display with values of their own; null restores the display.
using Source = bool (*)(bool horizontal, float* twips);
void SetSourceForTesting(Source source);

}  // namespace vantor::screen
