// The window: GLFW for the window and its OpenGL 3.3 context, Dear ImGui for drawing,
// and the frame loop of the app module called once per frame.
#pragma once

#include <functional>

#include "app/app_state.hpp"
#include "main/launch_options.hpp"

namespace quarn::main {

// Sets the window's state up before its first frame.
using PrepareState = std::function<void(app::AppState&)>;

// Where the window is on the screen, after a frame was drawn.
struct DrawnFrame {
    int x = 0;  // the window's top-left corner on the screen
    int y = 0;
    int width = 0;  // the framebuffer
    int height = 0;
};

// What the test tools of the window add around it; the program itself adds nothing.
struct WindowHooks {
    // Runs once the state exists and before the archive of the command line is opened.
    PrepareState prepare;
    // Runs after each frame is drawn and before it is shown (the OpenGL context is
    // current, so the frame's pixels can be read).
    std::function<void(const app::AppState&, const DrawnFrame&)> after_frame;
    // The inner size to open with instead of the default.
    int width = 0;
    int height = 0;
};

// Runs the window until it closes; the process exit code. Start-up failures are
// written to standard error.
int run_window(const LaunchOptions& options, const WindowHooks& hooks = {});

}  // namespace quarn::main
