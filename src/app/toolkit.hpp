// What the frame loop needs from the window around it: the input of one frame, and
// the commands it may issue. The GLFW shell implements Toolkit; tests fake it, so the
// whole frame (drawing included) runs without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context_handle.hpp"
#include "platform/error.hpp"

namespace quarn::app {

// The keys the shortcuts and the contents list use; every other key is Other.
enum class Key {
    Other, O, F1, Escape, Digit1, Digit2, Digit3,
    Up, Down, PageUp, PageDown, Home, End, Enter, Backspace, A, Tab, Space,
};

// Every press is kept, however short, so that a quick tap during a slow frame still
// counts; a key held down adds repeats.
struct KeyPress {
    Key key = Key::Other;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    bool repeat = false;
};

// The window's pixels, 8-bit RGBA, rows top to bottom.
struct CapturedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Everything the frame reads from the toolkit besides the widgets' own input.
struct FrameInput {
    std::vector<KeyPress> keys;              // pressed since the last frame
    std::vector<std::string> dropped_paths;  // dropped onto the window since the last frame
    bool close_requested = false;            // the user asked the window to close
    std::optional<CapturedImage> capture;    // the capture asked for earlier
};

// A named filter of a file dialog: extensions without the dot, matched in any case.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

class Toolkit {
public:
    virtual ~Toolkit() = default;

    // The handle a worker uses to ask for repaints.
    virtual ContextHandle context() const = 0;
    // The window closes after this frame.
    virtual void send_close() = 0;
    // Keeps the window open despite this frame's close request.
    virtual void cancel_close() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // A later frame's input carries the window's pixels.
    virtual void request_capture() = 0;

    // Modal native dialogs. A cancelled dialog gives nothing; an error means the
    // dialog could not be shown at all.
    virtual Result<std::optional<std::string>> pick_file(const FileFilter& filter) = 0;
    virtual Result<std::vector<std::string>> pick_files() = 0;
    virtual Result<std::optional<std::string>> pick_folder(std::string_view start) = 0;
    virtual Result<std::optional<std::string>> pick_save_path(std::string_view suggested_name,
                                                              const FileFilter& filter) = 0;
    // Shows a folder in the system file manager.
    virtual Status open_folder(std::string_view folder) = 0;
    // Opens a file with the desktop's application for its type.
    virtual Status open_file(std::string_view file) = 0;
    // A new empty folder only this user can enter, for a file opened from an archive.
    virtual Result<std::string> make_private_folder() = 0;
};

}  // namespace quarn::app
