// The window icon, a 512 × 512 PNG built into the program (assets/quarn-icon.png).
#pragma once

#include <cstddef>

namespace quarn::assets {

extern const unsigned char quarn_icon_png[];
extern const std::size_t quarn_icon_png_size;

}  // namespace quarn::assets
