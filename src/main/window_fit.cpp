#include "main/window_fit.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::main {

WindowFit fit_window(int width, int height, int min_width, int min_height, float desktop_scale,
                     WorkArea area) {
    float scale = std::max(desktop_scale, 1.0f);
    if (area.width > 0 && area.height > 0) {
        // The largest scale at which the minimum still fits, but never below 1: a screen
        // smaller than the minimum at 100 % is left to the window system.
        const float fits = std::min(static_cast<float>(area.width) / static_cast<float>(min_width),
                                    static_cast<float>(area.height) / static_cast<float>(min_height));
        scale = std::max(1.0f, std::min(scale, fits));
    }
    const auto pixels = [&](int points) {
        return static_cast<int>(std::floor(static_cast<float>(points) * scale));
    };
    WindowFit fit{scale, pixels(width), pixels(height), pixels(min_width), pixels(min_height)};
    if (area.width > 0 && area.height > 0) {
        fit.width = std::max(std::min(fit.width, area.width), std::min(fit.min_width, area.width));
        fit.height =
            std::max(std::min(fit.height, area.height), std::min(fit.min_height, area.height));
    }
    return fit;
}

}  // namespace quarn::main
