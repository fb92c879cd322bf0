// The first size, minimum and scale of the window on screens of every size and scaling.
#include "main/window_fit.hpp"

#include <gtest/gtest.h>

namespace quarn::main {
namespace {

TEST(WindowFit, TheWindowAndItsMinimumFitTheWorkArea) {
    const struct {
        const char* screen;
        float desktop_scale;
        WorkArea area;
        WindowFit fit;
    } cases[] = {
        {"1920x1080 at 100 %", 1.0f, {1920, 1010}, {1.0f, 1210, 840, 1040, 740}},
        // At 150 % the minimum would need 1110 of 1010 pixels: the scale gives way.
        {"1920x1080 at 150 %", 1.5f, {1920, 1010}, {1010.0f / 740, 1651, 1010, 1419, 1010}},
        {"3840x2160 at 200 %", 2.0f, {3840, 2090}, {2.0f, 2420, 1680, 2080, 1480}},
        {"2560x1440 at 125 %", 1.25f, {2560, 1370}, {1.25f, 1512, 1050, 1300, 925}},
        // Smaller than the minimum at 100 %: the window system decides.
        {"1024x768 at 100 %", 1.0f, {1024, 700}, {1.0f, 1024, 700, 1040, 740}},
        {"no work area reported", 1.5f, {0, 0}, {1.5f, 1815, 1260, 1560, 1110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const WindowFit fit = fit_window(1210, 840, 1040, 740, c.desktop_scale, c.area);
        EXPECT_FLOAT_EQ(fit.scale, c.fit.scale);
        EXPECT_EQ(fit.width, c.fit.width);
        EXPECT_EQ(fit.height, c.fit.height);
        EXPECT_EQ(fit.min_width, c.fit.min_width);
        EXPECT_EQ(fit.min_height, c.fit.min_height);
        if (c.area.width > 0 && fit.min_height <= c.area.height) {
            EXPECT_LE(fit.width, c.area.width);
            EXPECT_LE(fit.height, c.area.height);
        }
    }
}

}  // namespace
}  // namespace quarn::main
