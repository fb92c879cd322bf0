// Asking an X11 window to close as a window manager's close button does. Kept apart
// because Xlib's macros clash with the test framework's names.
#pragma once

#include <string>

namespace quarn {

// Sends WM_DELETE_WINDOW to `window` on `display`; false when the display is not there.
bool send_close_request(const std::string& display, unsigned long window);

}  // namespace quarn
