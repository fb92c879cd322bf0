// The codec interface: ISA-L and zlib behind Inflater must give the same answers on
// the same streams, valid or not, however the input and output are cut.
#include <gtest/gtest.h>

#include <random>

#include "formats/format_fixtures.hpp"
#include "formats/inflate.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;

using fixtures::kBackends;

struct Outcome {
    bool ok = false;
    Bytes output;
    std::size_t consumed = 0;  // bytes of the input that belong to the stream
    std::string error;
};

// Feeds `input` in pieces of at most `in_chunk` and drains into pieces of at most
// `out_chunk`, as the readers do, including bytes handed back after the end.
Outcome run(CodecBackend backend, const Bytes& input, std::size_t in_chunk, std::size_t out_chunk) {
    Outcome outcome;
    auto inflater = Inflater::create(backend);
    std::size_t pos = 0;
    Bytes out(out_chunk);
    for (int guard = 0; guard < 10'000'000; ++guard) {
        const std::size_t n = std::min(in_chunk, input.size() - pos);
        auto step = inflater->inflate({input.data() + pos, n}, out);
        if (!step) {
            outcome.error = step.error().to_string();
            return outcome;
        }
        pos += step->consumed;
        outcome.output.insert(outcome.output.end(), out.begin(),
                              out.begin() + static_cast<std::ptrdiff_t>(step->produced));
        if (step->finished) {
            outcome.ok = true;
            outcome.consumed = pos - inflater->returned_input().size();
            return outcome;
        }
        if (step->produced == 0 && pos == input.size()) {
            outcome.error = "cut short";
            return outcome;
        }
    }
    outcome.error = "no progress";
    return outcome;
}

TEST(Inflater, BackendsAgreeOnValidStreamsAcrossChunkings) {
    const Bytes trailer = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{300'000}}) {
        for (const int level : {0, 1, 6, 9}) {
            const Bytes data = fixtures::sample_data(length, static_cast<std::uint32_t>(length));
            Bytes stream = fixtures::raw_deflate(data, level);
            const std::size_t stream_size = stream.size();
            fixtures::append(stream, trailer);
            for (const auto& [in_chunk, out_chunk] : {std::pair<std::size_t, std::size_t>{1, 1},
                                                      {3, 7},
                                                      {7, 100'000},
                                                      {65'536, 1},
                                                      {1 << 20, 1 << 20}}) {
                for (const CodecBackend backend : kBackends) {
                    SCOPED_TRACE(::testing::Message() << "length " << length << " level " << level
                                                      << " chunks " << in_chunk << "/" << out_chunk
                                                      << " backend " << static_cast<int>(backend));
                    const Outcome o = run(backend, stream, in_chunk, out_chunk);
                    ASSERT_TRUE(o.ok) << o.error;
                    EXPECT_EQ(o.output, data);
                    // The end is exact: the trailer bytes are not part of the stream.
                    EXPECT_EQ(o.consumed, stream_size);
                }
            }
        }
    }
}

TEST(Inflater, ExactEndWithRandomPiecesAndIncompressibleData) {
    // Random data makes stored and Huffman blocks whose ends fall anywhere in a byte.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes data(random() % 5000);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(round % 2 ? random() : random() % 4);
        Bytes stream = fixtures::raw_deflate(data, static_cast<int>(random() % 10));
        const std::size_t stream_size = stream.size();
        fixtures::append(stream, fixtures::sample_data(random() % 20 + 1, 3));
        for (const CodecBackend backend : kBackends) {
            const Outcome o = run(backend, stream, random() % 16 + 1, random() % 300 + 1);
            ASSERT_TRUE(o.ok) << o.error;
            ASSERT_EQ(o.output, data);
            ASSERT_EQ(o.consumed, stream_size) << "round " << round;
        }
    }
}

TEST(Inflater, BackendsBothRefuseDamagedAndCutStreams) {
    const Bytes data = fixtures::sample_data(50'000);
    const Bytes good = fixtures::raw_deflate(data);
    struct Case {
        const char* what;
        Bytes stream;
        const char* error;
    };
    Bytes reserved_block_type = {0x07};                             // BFINAL 1, BTYPE 11 (reserved)
    Bytes stored_length_mismatch = {0x01, 0x05, 0x00, 0x00, 0x00};  // LEN 5, NLEN not ~LEN
    // A fixed-Huffman block whose first symbol is a match: distance before the start.
    Bytes distance_too_far = {0x03, 0x02, 0x00};
    Bytes cut = Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes cut_one = Bytes(good.begin(), good.end() - 1);
    const std::vector<Case> cases = {
        {"reserved block type", reserved_block_type, "DEFLATE data is damaged"},
        {"stored length check", stored_length_mismatch, "DEFLATE data is damaged"},
        {"distance too far back", distance_too_far, "DEFLATE data is damaged"},
        {"cut in half", cut, "cut short"},
        {"last byte missing", cut_one, "cut short"},
        {"empty", Bytes{}, "cut short"},
    };
    for (const Case& c : cases) {
        for (const CodecBackend backend : kBackends) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << " backend " << static_cast<int>(backend) << " chunk "
                             << chunk);
                const Outcome o = run(backend, c.stream, chunk, 4096);
                EXPECT_FALSE(o.ok);
                EXPECT_EQ(o.error, c.error);
            }
        }
    }
}

TEST(Inflater, BackendsAgreeWhereBothAcceptMutatedStreams) {
    // Random byte flips: whenever both decoders accept a stream they must produce the
    // same bytes (a flip they both miss is still caught by CRC-32 in ZIP and gzip).
    const Bytes data = fixtures::sample_data(20'000, 9);
    const Bytes good = fixtures::raw_deflate(data);
    std::mt19937 random(11);
    int both_failed = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes stream = good;
        stream[random() % stream.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        const Outcome isal = run(CodecBackend::IsaL, stream, 4096, 4096);
        const Outcome zlib = run(CodecBackend::Zlib, stream, 4096, 4096);
        if (isal.ok && zlib.ok) {
            EXPECT_EQ(isal.output, zlib.output) << "round " << round;
        }
        both_failed += !isal.ok && !zlib.ok;
    }
    EXPECT_GT(both_failed, 0);
}

TEST(Inflater, ResetStartsAnIndependentStream) {
    for (const CodecBackend backend : kBackends) {
        auto inflater = Inflater::create(backend);
        EXPECT_EQ(inflater->backend(), backend);
        for (const std::uint32_t seed : {1u, 2u}) {
            const Bytes data = fixtures::sample_data(10'000, seed);
            const Bytes stream = fixtures::raw_deflate(data);
            Bytes out(20'000);
            auto step = inflater->inflate(stream, out);
            ASSERT_TRUE(step);
            EXPECT_TRUE(step->finished);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step->produced)),
                      data);
            // Once finished, nothing more is taken or given.
            auto after = inflater->inflate(stream, out);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->consumed, 0u);
            EXPECT_EQ(after->produced, 0u);
            inflater->reset();
        }
        // A failed stream stays failed until reset.
        const Bytes bad = {0x07};
        Bytes out(16);
        EXPECT_FALSE(inflater->inflate(bad, out));
        EXPECT_FALSE(inflater->inflate(fixtures::raw_deflate({}), out));
        inflater->reset();
        auto fresh = inflater->inflate(fixtures::raw_deflate({}), out);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->finished);
    }
}

}  // namespace
}  // namespace quarn::formats
