// The screen service: how many twips (1/1440 inch) one pixel of the display measures. The
// arithmetic itself is in reader/twips.h.
#pragma once

namespace vantor::screen {

// Each call asks the display afresh; a display that reports no density counts as 96 pixels per
// inch (reader/twips.h), so the display always gives a value. False only from a test's source
// that has none.
bool TwipsPerPixelX(float* twips);
bool TwipsPerPixelY(float* twips);

// Tests replace the display with values of their own; null restores the display.
using Source = bool (*)(bool horizontal, float* twips);
void SetSourceForTesting(Source source);

}  // namespace vantor::screen
