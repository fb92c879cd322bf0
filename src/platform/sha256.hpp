// SHA-256 from the system's own cryptography: OpenSSL's EVP interface on Linux (SHA-NI
// where the CPU has it), BCrypt on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quarn::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    // Ends the computation; the object can be reused afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace quarn::platform
