// Unicode text operations on UTF-8 strings: validation, Normalization Form C and the
// full case mappings (one character may map to several: "ß" upper-cases to "SS").
// Invalid input never fails these: every byte of a broken sequence becomes U+FFFD.
// Case mapping uses tables generated from the Unicode Character Database, identical on
// every build; NFC comes from the operating system's normalizer (platform layer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quarn::formats {

bool is_ascii(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Why `text` is not valid UTF-8 ("invalid UTF-8 sequence at byte 3"), or nothing.
std::optional<std::string> utf8_error(std::string_view text);

// The text with every invalid UTF-8 byte replaced by U+FFFD; valid text is unchanged.
std::string replace_invalid_utf8(std::string_view text);

std::string to_nfc(std::string_view text);
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

using platform::append_utf8;

}  // namespace quarn::formats
