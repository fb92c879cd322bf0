// The desktop around the window: the system file manager and the UI font.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.hpp"

namespace quarn::platform {

// Shows `folder` in the system file manager. Returns once the opener has started; the
// error is the system's text when it cannot be started at all.
Status open_in_file_manager(const std::filesystem::path& folder);

// The font the window's text uses: the system UI font. Segoe UI where it is installed,
// else DejaVu Sans; nothing when neither is found.
std::optional<std::filesystem::path> ui_font_path();

}  // namespace quarn::platform
