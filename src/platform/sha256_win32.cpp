// SHA-256 through Windows' CNG (BCrypt): one reusable hash object per Sha256.
#include <cstdlib>

#include "platform/sha256.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {
namespace {

// CNG only fails on allocation failure or a broken system; nothing sensible can go on.
void require(NTSTATUS status) {
    if (status < 0) std::abort();
}

// The algorithm provider, opened once for the process and never closed: CNG allows a
// provider to be shared by all threads.
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        require(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                              BCRYPT_HASH_REUSABLE_FLAG));
        return h;
    }();
    return handle;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    // Reusable: finishing resets the object for the next computation.
    require(::BCryptCreateHash(provider(), &m_state->hash, nullptr, 0, nullptr, 0,
                               BCRYPT_HASH_REUSABLE_FLAG));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    // BCryptHashData counts in 32 bits: large spans go in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t n = std::min(data.size() - done, kSlice);
        require(::BCryptHashData(m_state->hash, const_cast<PUCHAR>(data.data() + done),
                                 static_cast<ULONG>(n), 0));
        done += n;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    require(::BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
}

}  // namespace quarn::platform
