// Writing the window capture of --screenshot: PNG or BMP chosen by the file
// extension, streamed to the file through a small buffer.
#pragma once

#include <optional>
#include <string_view>

#include "app/toolkit.hpp"
#include "platform/error.hpp"

namespace quarn::app {

enum class ImageFormat { Png, Bmp };

// By the extension of `path`, in any letter case; nothing for any other extension.
std::optional<ImageFormat> capture_format(std::string_view path);

// Creates or truncates `path` and writes the image; an unknown extension fails before
// anything is created.
Status write_capture(std::string_view path, const CapturedImage& image);

}  // namespace quarn::app
