/*
 * Checks the SHA-256 and CRC-32 code against known vectors, then against itself: input fed in
 * pieces must give the digest of the same input hashed whole. The CRC test runs both backends over
 * the same bytes and takes the one-shot zlib result as the reference.
 */
#include <gtest/gtest.h>

#include "formats/crc32.hpp"
#include "formats/sha256.hpp"

namespace quarn::formats {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, KnownVectorsAndStreaming) {
    EXPECT_EQ(sha256_hex(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 sha;
    sha.update(std::string_view("a"));
    sha.update(bytes("bc"));
    EXPECT_EQ(to_hex(sha.finish()), sha256_hex(std::string_view("abc")));
    // finish() resets, so the object can hash again.
    EXPECT_EQ(to_hex(sha.finish()), sha256_hex(std::string_view()));
}

TEST(Crc32, BackendsAgreeAndStreamAndCombine) {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data.push_back(static_cast<char>((i * 7919) & 0xFF));
    for (const CodecBackend backend : {CodecBackend::IsaL, CodecBackend::Zlib}) {
        EXPECT_EQ(crc32_update(0, bytes("123456789"), backend), 0xCBF43926u);
        EXPECT_EQ(crc32_update(0, {}, backend), 0u);
        Crc32 crc(backend);
        crc.update(bytes(std::string_view(data).substr(0, 333)));
        // The split at 333 makes this update start at an odd offset, with the state left by the
        // first one.
        crc.update(bytes(std::string_view(data).substr(333)));
        EXPECT_EQ(crc.value(), crc32_update(0, bytes(data), CodecBackend::Zlib));
    }
    const std::uint32_t a = crc32_update(0, bytes(std::string_view(data).substr(0, 1000)));
    const std::uint32_t b = crc32_update(0, bytes(std::string_view(data).substr(1000)));
    // crc32_combine joins two checksums without seeing the data, so it needs the length of the
    // second part: 100,000 - 1000 = 99,000 bytes here.
    EXPECT_EQ(crc32_combine(a, b, data.size() - 1000), crc32_update(0, bytes(data)));
}

}  // namespace
}  // namespace quarn::formats
