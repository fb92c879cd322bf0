// Fuzz target for the TAR reader and the gzip stream: input that starts with 1F 8B is
// read as gzip-compressed TAR, anything else as plain TAR. Every entry's data is read
// (or, every other entry, skipped) and the stream is drained to its end, as the
// catalogue and extraction do. The gzip data must decode the same with both backends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "formats/byte_reader.hpp"
#include "formats/crc32.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/tar_reader.hpp"

namespace {

using quarn::Result;
using quarn::formats::ByteReader;
using quarn::formats::CodecBackend;

constexpr std::uint64_t kMaxOutput = 16 << 20;

class InputReader final : public ByteReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        // Odd read sizes exercise the readers' buffering across boundaries.
        const std::size_t n = std::min({buffer.size(), m_size - m_pos, std::size_t{4093}});
        std::copy_n(m_data + m_pos, n, buffer.data());
        m_pos += n;
        return n;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

bool is_gzip(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

struct GzipOutcome {
    bool ok = false;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

GzipOutcome gunzip(const std::uint8_t* data, std::size_t size, CodecBackend backend) {
    GzipOutcome outcome;
    auto reader =
        quarn::formats::GzipReader::open(std::make_unique<InputReader>(data, size), backend);
    if (!reader) return outcome;
    static std::vector<std::uint8_t> buffer(32 * 1024);
    while (outcome.length < kMaxOutput) {
        auto n = (*reader)->read(buffer);
        if (!n) return outcome;
        if (*n == 0) {
            outcome.ok = true;
            return outcome;
        }
        outcome.crc = quarn::formats::crc32_update(outcome.crc, std::span(buffer).first(*n));
        outcome.length += *n;
    }
    return outcome;
}

void read_tar(ByteReader& stream) {
    quarn::formats::TarReader tar(stream);
    static std::vector<std::uint8_t> buffer(16 * 1024);
    std::uint64_t total = 0;
    for (std::size_t index = 0;; ++index) {
        auto header = tar.next();
        if (!header || !*header) break;
        if (index % 2 == 1) continue;  // leave the data for next() to skip
        for (;;) {
            auto n = tar.data().read(buffer);
            if (!n || *n == 0) break;
            total += *n;
            if (total > kMaxOutput) return;
        }
    }
    (void)tar.drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!is_gzip(data, size)) {
        InputReader stream(data, size);
        read_tar(stream);
        return 0;
    }
    const GzipOutcome isal = gunzip(data, size, CodecBackend::IsaL);
    const GzipOutcome zlib = gunzip(data, size, CodecBackend::Zlib);
    if (isal.ok && zlib.ok && (isal.length != zlib.length || isal.crc != zlib.crc)) std::abort();
    auto gzip = quarn::formats::GzipReader::open(std::make_unique<InputReader>(data, size));
    if (gzip) read_tar(**gzip);
    return 0;
}
