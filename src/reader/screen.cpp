#include "reader/screen.h"

#include <windows.h>

#include <cmath>

namespace vantor::screen {

namespace {

// Headless machines still have a display device; where there is none, 96 pixels per inch.
bool Display(bool horizontal, float* twips) {
    int perInch = 0;
    if (HDC screen = GetDC(nullptr)) {
        perInch = GetDeviceCaps(screen, horizontal ? LOGPIXELSX : LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    *twips = perInch > 0 ? 1440.0f / static_cast<float>(perInch) : 15.0f;
    return true;
}

Source g_source = nullptr;

}  // namespace

bool TwipsPerPixelX(float* twips) { return (g_source ? g_source : Display)(true, twips); }
bool TwipsPerPixelY(float* twips) { return (g_source ? g_source : Display)(false, twips); }

void SetSourceForTesting(Source source) { g_source = source; }

bool TwipsToPixels(short twips, float twipsPerPixel, float* pixels) {
    if (twipsPerPixel == 0.0f) return false;
    const float quotient = static_cast<float>(twips) / twipsPerPixel;  // single precision throughout
    if (!std::isfinite(quotient)) return false;
    *pixels = quotient;
    return true;
}

}  // namespace vantor::screen
