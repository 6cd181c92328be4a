#include "reader/screen.h"

#include <windows.h>

#include "reader/twips.h"

namespace vantor::screen {

namespace {

// Headless machines still have a display device; where there is none, 96 pixels per inch.
bool Display(bool horizontal, float* twips) {
    int perInch = 0;
    if (HDC screen = GetDC(nullptr)) {
        perInch = GetDeviceCaps(screen, horizontal ? LOGPIXELSX : LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    *twips = TwipsPerPixel(perInch);
    return true;
}

Source g_source = nullptr;

}  // namespace

bool TwipsPerPixelX(float* twips) { return (g_source ? g_source : Display)(true, twips); }
bool TwipsPerPixelY(float* twips) { return (g_source ? g_source : Display)(false, twips); }

void SetSourceForTesting(Source source) { g_source = source; }

}  // namespace vantor::screen
