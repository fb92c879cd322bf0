// IBM code page 437, the encoding ZIP names have when general-purpose bit 11 is clear
// (APPNOTE appendix D). Bytes 0x00-0x7F map to the same code points; 0x80-0xFF through
// the standard table (0x80 is U+00C7, 0xFF is U+00A0). Every byte string decodes, so the
// result is always valid UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quarn::formats {

std::string decode_cp437(std::span<const std::uint8_t> bytes);

}  // namespace quarn::formats
