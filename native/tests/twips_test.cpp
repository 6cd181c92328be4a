// The twips arithmetic of the sample picture's size, on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reader/twips.h"

namespace {

TEST(Twips, PerPixelFollowsTheDisplayDensityAndFallsBackTo96PerInch) {
    struct Case {
        int pixelsPerInch;
        float twips;
    };
    const Case cases[] = {
        {96, 15.0f},  {120, 12.0f}, {144, 10.0f},
        {1440, 1.0f}, {72, 20.0f},  {0, 15.0f},  // a display that reports nothing
        {-96, 15.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(vantor::TwipsPerPixel(c.pixelsPerInch), c.twips) << c.pixelsPerInch;
}

TEST(Twips, ToPixelsDividesInSinglePrecisionAndRefusesWhatHasNoFiniteResult) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        short twips;
        float perPixel;
        bool ok;
        float pixels;
    };
    const Case cases[] = {
        {300, 15.0f, true, 20.0f},
        {100, 15.0f, true, 6.6666665f},  // the float quotient, not the double one rounded later
        {-300, 15.0f, true, -20.0f},
        {0, 15.0f, true, 0.0f},
        {32767, 1.0f, true, 32767.0f},
        {-32768, 12.0f, true, -2730.6667f},
        {300, -15.0f, true, -20.0f},
        {300, inf, true, 0.0f},
        {300, 0.0f, false, 0},
        {300, -0.0f, false, 0},
        {0, 0.0f, false, 0},
        {300, nan, false, 0},
        {32767, 1e-38f, false, 0},  // overflows single precision
    };
    for (const Case& c : cases) {
        float pixels = 42.0f;
        EXPECT_EQ(vantor::TwipsToPixels(c.twips, c.perPixel, &pixels), c.ok) << c.twips << " / " << c.perPixel;
        EXPECT_EQ(pixels, c.ok ? c.pixels : 42.0f) << c.twips << " / " << c.perPixel;  // untouched on failure
    }
}

}  // namespace
