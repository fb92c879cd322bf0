// Reading ahead must not change what a stream says, only when it is computed: the same
// bytes, then the same end or the same error at the same place, however the source and
// the consumer cut the data; and it must stop cleanly when dropped halfway.
#include <gtest/gtest.h>

#include "formats/format_fixtures.hpp"
#include "formats/read_ahead.hpp"
#include "formats/zip_reader.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using fixtures::MemoryReader;

// Yields its data in pieces of `piece` bytes, then fails (or ends, if `error` is empty).
class ScriptedReader final : public ByteReader {
public:
    ScriptedReader(Bytes data, std::size_t piece, std::string error)
        : m_data(std::move(data)), m_piece(piece), m_error(std::move(error)) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (m_pos == m_data.size()) {
            if (m_error.empty()) return 0;
            return fail(m_error);
        }
        const std::size_t n = std::min({buffer.size(), m_piece, m_data.size() - m_pos});
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buffer.begin());
        m_pos += n;
        return n;
    }

private:
    Bytes m_data;
    std::size_t m_piece;
    std::string m_error;
    std::size_t m_pos = 0;
};

struct Drained {
    Bytes data;
    std::string error;  // empty: the stream ended
};

Drained drain(ByteReader& reader, std::size_t buffer_size) {
    Drained out;
    Bytes buffer(buffer_size);
    for (;;) {
        auto n = reader.read(buffer);
        if (!n) {
            out.error = n.error().to_string();
            // The error stays: a second read repeats it.
            auto again = reader.read(buffer);
            EXPECT_FALSE(again);
            if (!again) {
                EXPECT_EQ(again.error().to_string(), out.error);
            }
            return out;
        }
        if (*n == 0) {
            EXPECT_EQ(*reader.read(buffer), 0u);
            return out;
        }
        out.data.insert(out.data.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

TEST(ReadAhead, SameBytesEndAndErrorsWhereverTheCutsFall) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                     std::size_t{4097}, std::size_t{300'001}}) {
        const Bytes data = fixtures::sample_data(length, static_cast<std::uint32_t>(length));
        for (const std::string error : {"", "ZIP member CRC-32 mismatch: x"}) {
            for (const auto& [piece, chunk, depth, consumer] :
                 {std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>{1, 1, 1, 1},
                  {7, 4096, 2, 1000},
                  {4096, 4096, 3, 4096},
                  {65'536, 10'000, 1, 1 << 20},
                  {1 << 20, kReadAheadChunk, kReadAheadDepth, 1 << 20}}) {
                SCOPED_TRACE(::testing::Message()
                             << length << " bytes, error '" << error << "', piece " << piece
                             << " chunk " << chunk << " depth " << depth << " consumer "
                             << consumer);
                auto reader = make_read_ahead(std::make_unique<ScriptedReader>(data, piece, error),
                                              chunk, depth);
                const Drained d = drain(*reader, consumer);
                EXPECT_EQ(d.data, data);
                EXPECT_EQ(d.error, error);
            }
        }
    }
}

TEST(ReadAhead, DroppedHalfwayStopsItsThread) {
    // The thread is blocked with every chunk full when the consumer walks away.
    for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
        auto reader = make_read_ahead(
            std::make_unique<MemoryReader>(fixtures::sample_data(1 << 20)), 4096, 2);
        Bytes buffer(taken);
        if (taken > 0) {
            EXPECT_EQ(*reader->read(buffer), std::min<std::size_t>(taken, 4096));
        }
    }
}

TEST(ReadAhead, LargeZipMembersReadAheadAndStillCheckTheirCrcAtTheEnd) {
    // Large enough that the reader decodes it ahead on a thread.
    const Bytes content = fixtures::sample_data(5 * 1024 * 1024 + 3, 77);
    const auto archive = [&](std::uint16_t method, std::uint32_t crc_flip) {
        fixtures::FixtureZip zip;
        zip.members.push_back({.name = "big.bin",
                               .content = content,
                               .method = method,
                               .crc = crc32_update(0, content) ^ crc_flip});
        return fixtures::build_zip(zip);
    };
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {archive(8, 0), ""},
        {archive(0, 0), ""},
        {archive(8, 1), "ZIP member CRC-32 mismatch: big.bin"},
        {archive(0, 1), "ZIP member CRC-32 mismatch: big.bin"},
    };
    for (const CodecBackend backend : {CodecBackend::IsaL, CodecBackend::Zlib}) {
        for (const auto& [bytes, error] : cases) {
            auto reader = ZipReader::open(fixtures::memory_file(bytes));
            ASSERT_TRUE(reader) << reader.error().to_string();
            auto member = reader->open_member(0, backend);
            ASSERT_TRUE(member);
            const Drained d = drain(**member, 1 << 20);
            EXPECT_EQ(d.data, content);
            EXPECT_EQ(d.error, error);
        }
    }
}

}  // namespace
}  // namespace quarn::formats
