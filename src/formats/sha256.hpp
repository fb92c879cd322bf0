// SHA-256 through OpenSSL's EVP interface (uses SHA-NI where the CPU has it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarn::formats {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view text);
    // Ends the computation; the object can be reused afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Lowercase hexadecimal of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Lowercase hexadecimal SHA-256 (64 characters).
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

}  // namespace quarn::formats
