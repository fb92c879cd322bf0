// The window: GLFW for the window and its OpenGL 3.3 context, Dear ImGui for drawing,
// and the frame loop of the app module called once per frame.
#pragma once

#include <functional>

#include "app/app_state.hpp"
#include "main/launch_options.hpp"

namespace quarn::main {

// Sets the window's state up before its first frame.
using PrepareState = std::function<void(app::AppState&)>;

// Runs the window until it closes; the process exit code. Start-up failures are
// written to standard error. `prepare`, when given, runs once the state exists and
// before the archive of the command line is opened; the program itself passes none,
// the screenshot tool of the tests fills the state with it.
int run_window(const LaunchOptions& options, const PrepareState& prepare = {});

}  // namespace quarn::main
