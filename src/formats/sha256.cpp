/*
 * Hashes a complete byte range or text in one call through a local Sha256 object and renders the
 * digest as lowercase hexadecimal with to_hex, two characters for each byte.
 */
#include "formats/sha256.hpp"

namespace quarn::formats {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High nibble first: 0xA5 gives "a5".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
    Sha256 sha;
    sha.update(data);
    const Sha256Digest digest = sha.finish();
    return to_hex(digest);
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(data);
    const Sha256Digest digest = sha.finish();
    return to_hex(digest);
}

}  // namespace quarn::formats
