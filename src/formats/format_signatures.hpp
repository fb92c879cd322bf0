// Archive and compression formats the program does not read, told by their first bytes,
// so that such a file is refused with its format's name instead of being read as a
// damaged TAR. Apart from BZIP2's "BZh", each signature holds a control byte or a byte
// outside ASCII, so none can be the start of a TAR member's name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quarn::formats {

// The longest signature: what a caller must read from the start of the file.
inline constexpr std::size_t kLongestSignature = 6;

// The refusal for a file beginning with `first_bytes` (fewer bytes when the file is
// shorter), or nothing when they name no format known to be unsupported.
std::optional<std::string_view> unsupported_format_message(std::span<const std::uint8_t> first_bytes);

}  // namespace quarn::formats
