#include "formats/sha256.hpp"

#include <openssl/evp.h>
#include <cstdlib>

namespace quarn::formats {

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
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    require(EVP_DigestUpdate(m_state->context, data.data(), data.size()));
}

void Sha256::update(std::string_view text) {
    require(EVP_DigestUpdate(m_state->context, text.data(), text.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(m_state->context, digest.data(), &length));
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr));
    return digest;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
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
