// Unicode Normalization Form C from the system's own normalizer: ICU on Linux,
// NormalizeString on Windows.
#pragma once

#include <string>
#include <string_view>

namespace quarn::platform {

// `text` must be valid UTF-8; the result is its NFC form.
std::string to_nfc(std::string_view text);

}  // namespace quarn::platform
