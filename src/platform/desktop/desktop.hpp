// The desktop around the window: the system file manager and the UI font.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quarn::platform {

// Shows `folder` in the system file manager: the desktop's own handler for folders (on
// Linux GIO's default application, or the desktop portal in a sandbox). Returns once the
// handler has started; the error is the desktop's own reason when it cannot start one
// (no application registered for folders, the folder gone, the handler not startable).
Status open_in_file_manager(const std::filesystem::path& folder);

// Opens `file` with the desktop's default application for its type (GIO on Linux, the
// shell's "open" verb on Windows); returns once the handler started, with the desktop's
// reason when none could be.
Status open_with_default_app(const std::filesystem::path& file);

// A new, empty folder only this user can enter, under the system's folder for
// temporary files, with a name no other folder has.
Result<std::filesystem::path> make_private_folder();

// The file URI that names `folder` made absolute, every byte outside the URI's plain
// characters percent-encoded (file:///home/me/My%20files). Linux only: what GIO is
// handed; Windows hands the shell the path itself.
Result<std::string> folder_uri(const std::filesystem::path& folder);

// The font the window's text uses: the system UI font. Segoe UI where it is installed,
// else DejaVu Sans; nothing when neither is found.
std::optional<std::filesystem::path> ui_font_path();

}  // namespace quarn::platform
