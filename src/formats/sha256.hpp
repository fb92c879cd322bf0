// SHA-256: the system's implementation (platform layer) with the hexadecimal helpers the
// journal, the outputs and the prefix digest use.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace quarn::formats {

using Sha256Digest = platform::Sha256Digest;

class Sha256 {
public:
    void update(std::span<const std::uint8_t> data) { m_hash.update(data); }
    void update(std::string_view text) {
        m_hash.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Ends the computation; the object can be reused afterwards.
    Sha256Digest finish() { return m_hash.finish(); }

private:
    platform::Sha256 m_hash;
};

// Lowercase hexadecimal of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Lowercase hexadecimal SHA-256 (64 characters).
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

}  // namespace quarn::formats
