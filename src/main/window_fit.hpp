// The window's first size, minimum and UI scale on the monitor it opens on: the layout
// needs its minimum in points, and a screen whose work area (without the taskbar) is
// smaller than that minimum at the desktop's scaling gets a smaller scale instead of a
// window that reaches past the screen with its footer cut off.
#pragma once

namespace quarn::main {

struct WorkArea {
    int width = 0;  // pixels available to the window, its frame already taken off
    int height = 0;
};

struct WindowFit {
    float scale = 1.0f;  // the UI scale the window uses
    int width = 0;       // first size in pixels
    int height = 0;
    int min_width = 0;  // minimum in pixels
    int min_height = 0;
};

// `size` and `minimum` in points; `desktop_scale` as the monitor reports it. An empty
// work area (none reported) fits everything.
WindowFit fit_window(int width, int height, int min_width, int min_height, float desktop_scale,
                     WorkArea area);

}  // namespace quarn::main
