/*
 * Computes SHA-256 through one OpenSSL digest context, which the constructor initialises, update
 * feeds and finish reads and rearms; a failed OpenSSL call aborts the process.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>
#include <cstdlib>

namespace quarn::platform {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
// EVP only fails on allocation failure or a broken library; nothing sensible can go on.
void require(int ok) {
    if (ok != 1) std::abort();
}
}  // namespace

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context == nullptr) std::abort();
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;
// A moved-from object holds a null m_state, so it must be assigned to before update or finish is
// called again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    require(EVP_DigestUpdate(m_state->context, data.data(), data.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(m_state->context, digest.data(), &length));
    // Finalising ends the context's computation; this second init is what lets the next update
    // start a fresh digest.
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr));
    return digest;
}

}  // namespace quarn::platform
