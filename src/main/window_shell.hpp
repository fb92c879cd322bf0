// The window: GLFW for the window and its OpenGL 3.3 context, Dear ImGui for drawing,
// and the frame loop of the app module called once per frame.
#pragma once

#include "main/launch_options.hpp"

namespace quarn::main {

// Runs the window until it closes; the process exit code. Start-up failures are
// written to standard error.
int run_window(const LaunchOptions& options);

}  // namespace quarn::main
