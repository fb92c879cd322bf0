// The parallel DEFLATE encoder, with both backends (libdeflate and zlib): whatever the
// data, the block length and the number of threads, its output must be one ordinary
// DEFLATE stream that both decoders turn back into the input, with the CRC-32 of the
// input, about as small as the one-pass stream; and peers must read ZIP members made of
// many blocks by either backend.
#include <gtest/gtest.h>

#include <random>

#include "formats/compressor.hpp"
#include "formats/format_fixtures.hpp"
#include "formats/inflate.hpp"
#include "formats/zip_reader.hpp"
#include "formats/zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::TempDir;

using fixtures::kBackends;

class CollectingSink final : public ByteSink {
public:
    Status write(std::span<const std::uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    Bytes bytes;
};

// Fails on its `fail_at`-th write (counting from 1).
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(int fail_at) : m_fail_at(fail_at) {}
    Status write(std::span<const std::uint8_t>) override {
        if (++m_writes == m_fail_at) return fail("disk full");
        return {};
    }

private:
    int m_fail_at;
    int m_writes = 0;
};

Bytes random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(count);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    return data;
}

struct Encoded {
    Bytes stream;
    std::uint32_t crc = 0;
};

// Feeds `data` in pieces of `piece` bytes, as the ZIP writer does with file reads.
Encoded encode(Compressor& compressor, const Bytes& data, std::size_t piece) {
    CollectingSink sink;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const auto status =
            compressor.write(std::span(data).subspan(at, std::min(piece, data.size() - at)), sink);
        EXPECT_TRUE(status) << status.error().to_string();
    }
    const auto finished = compressor.finish(sink);
    EXPECT_TRUE(finished) << finished.error().to_string();
    return {sink.bytes, compressor.crc32()};
}

constexpr DeflateBackend kDeflateBackends[] = {DeflateBackend::Libdeflate, DeflateBackend::Zlib};

const char* backend_name(DeflateBackend backend) {
    return backend == DeflateBackend::Libdeflate ? "libdeflate" : "zlib";
}

Encoded encode_parallel(const Bytes& data, std::size_t block, unsigned threads,
                        DeflateBackend deflate = DeflateBackend::Libdeflate,
                        std::size_t piece = 100'003) {
    auto workers = make_deflate_workers(6, threads, deflate);
    EXPECT_TRUE(workers);
    auto compressor = make_parallel_deflate_compressor(*workers, block);
    return encode(*compressor, data, piece);
}

// Decodes with one backend in one call, which must end exactly at the stream's end:
// one stream, with nothing after its final block.
Bytes inflate_all(CodecBackend backend, const Bytes& stream, std::size_t expected_size) {
    auto inflater = Inflater::create(backend);
    Bytes out(expected_size + 1);
    auto step = inflater->inflate(stream, out);
    EXPECT_TRUE(step) << step.error().to_string();
    if (!step) return {};
    EXPECT_TRUE(step->finished);
    EXPECT_EQ(step->consumed, stream.size());
    out.resize(step->produced);
    return out;
}

TEST(ParallelDeflate, BothDecodersRestoreEveryLengthAroundTheBlockEdges) {
    constexpr std::size_t kBlock = 64 * 1024;
    // Mildly compressible data, then incompressible data (stored blocks) and a mix.
    const Bytes text = fixtures::sample_data(5 * kBlock + 1234, 3);
    Bytes mixed = fixtures::sample_data(2 * kBlock, 4);
    fixtures::append(mixed, random_bytes(2 * kBlock + 7, 5));
    fixtures::append(mixed, fixtures::sample_data(kBlock / 2, 6));
    struct Case {
        const char* what;
        Bytes data;
    };
    const auto prefix = [&](std::size_t n) {
        return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", prefix(1)},
        {"block - 1", prefix(kBlock - 1)},
        {"block", prefix(kBlock)},
        {"block + 1", prefix(kBlock + 1)},
        {"several blocks and a tail", text},
        {"exactly three blocks", prefix(3 * kBlock)},
        {"incompressible", random_bytes(3 * kBlock + 5, 8)},
        {"mixed", mixed},
    };
    for (const DeflateBackend deflate : kDeflateBackends) {
        for (const Case& c : cases) {
            for (const std::size_t piece : {std::size_t{1000}, kBlock, std::size_t{1} << 20}) {
                SCOPED_TRACE(::testing::Message()
                             << backend_name(deflate) << ", " << c.what << ", pieces of " << piece);
                const Encoded e = encode_parallel(c.data, kBlock, 2, deflate, piece);
                EXPECT_EQ(e.crc, crc32_update(0, c.data, CodecBackend::Zlib));
                for (const CodecBackend backend : kBackends)
                    EXPECT_EQ(inflate_all(backend, e.stream, c.data.size()), c.data);
            }
        }
    }
}

TEST(ParallelDeflate, LibdeflateBlocksJoinWhereverTheirLastCodeEnds) {
    // libdeflate's blocks end their last code at any bit of the last byte; the joint
    // (cleared final bit, empty stored block) must hold for each. Many short blocks of
    // varied lengths and contents meet every case, one byte more at a time.
    const Bytes text = fixtures::sample_data(200'000, 51);
    Bytes mixed = random_bytes(20'000, 52);
    fixtures::append(mixed, text);
    for (const Bytes* data : {&text, static_cast<const Bytes*>(&mixed)}) {
        for (std::size_t block = 3000; block < 3016; ++block) {
            SCOPED_TRACE(::testing::Message() << "blocks of " << block);
            const Encoded e = encode_parallel(*data, block, 2);
            for (const CodecBackend backend : kBackends)
                EXPECT_EQ(inflate_all(backend, e.stream, data->size()), *data);
        }
    }
}

TEST(ParallelDeflate, SameBytesForAnyThreadCountAndCloseToOnePassSize) {
    const Bytes data = fixtures::sample_data(5'000'000, 12);
    auto plain = make_deflate_compressor(6);
    ASSERT_TRUE(plain);
    const Encoded reference = encode(**plain, data, 1 << 20);
    for (const DeflateBackend deflate : kDeflateBackends) {
        SCOPED_TRACE(backend_name(deflate));
        const std::size_t block = default_deflate_block(deflate);
        const Encoded one = encode_parallel(data, block, 1, deflate);
        for (const unsigned threads : {2u, 3u, 8u})
            EXPECT_EQ(encode_parallel(data, block, threads, deflate).stream, one.stream)
                << threads << " threads";
        EXPECT_EQ(reference.crc, one.crc);
        EXPECT_LT(static_cast<double>(one.stream.size()),
                  1.01 * static_cast<double>(reference.stream.size()));
    }
}

TEST(ParallelDeflate, BlocksReachBackIntoThePrecedingWindow) {
    // A 16 KiB random pattern repeated: every block after the first is one long match
    // into the bytes before it, which only a primed dictionary can find (unprimed, each
    // block would cost about its own length, 1 MiB in all).
    const Bytes pattern = random_bytes(16 * 1024, 21);
    Bytes data;
    for (int i = 0; i < 64; ++i)
        fixtures::append(data, pattern);
    const Encoded e = encode_parallel(data, 4096, 2, DeflateBackend::Zlib);
    EXPECT_LT(e.stream.size(), 2 * pattern.size());
    for (const CodecBackend backend : kBackends)
        EXPECT_EQ(inflate_all(backend, e.stream, data.size()), data);
}

TEST(ParallelDeflate, SinkErrorsComeBackAndBadLevelsAreRefused) {
    const Bytes data = random_bytes(1 << 20, 31);
    for (const auto& [deflate, fail_at] : {std::pair{DeflateBackend::Libdeflate, 1},
                                           {DeflateBackend::Libdeflate, 3},
                                           {DeflateBackend::Zlib, 1},
                                           {DeflateBackend::Zlib, 3}}) {
        auto workers = make_deflate_workers(6, 2, deflate);
        ASSERT_TRUE(workers);
        auto compressor = make_parallel_deflate_compressor(*workers, 32 * 1024);
        FailingSink sink(fail_at);
        auto written = compressor->write(data, sink);
        if (written) written = compressor->finish(sink);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().to_string(), "disk full");
        // Dropped here with blocks still in the workers' hands.
    }
    for (const int level : {-1, 10}) {
        auto workers = make_deflate_workers(level);
        ASSERT_FALSE(workers);
        EXPECT_EQ(workers.error().to_string(), "DEFLATE level must be between 0 and 9");
    }
}

TEST(ParallelDeflate, PeersReadMultiBlockZipMembersOfBothBackends) {
    QUARN_REQUIRE_PEERS();
    TempDir dir;
    // The same members for both backends, each several blocks of either, one of them
    // an exact multiple of both block lengths.
    Bytes big = fixtures::sample_data(3 * kLibdeflateBlock + 99, 41);
    fixtures::append(big, random_bytes(kLibdeflateBlock + 1, 42));
    const Bytes exact = fixtures::sample_data(2 * kLibdeflateBlock, 43);
    quarn::testing::write_file(dir / "big.bin", big);
    quarn::testing::write_file(dir / "exact.bin", exact);
    for (const DeflateBackend deflate : kDeflateBackends) {
        SCOPED_TRACE(backend_name(deflate));
        const auto path = dir / (std::string(backend_name(deflate)) + ".zip");
        {
            auto file = platform::File::create_new(path);
            ASSERT_TRUE(file);
            auto writer = ZipWriter::create(*file, 2, deflate);
            ASSERT_TRUE(writer);
            for (const auto& [name, data] :
                 {std::pair<const char*, const Bytes*>{"big.bin", &big}, {"exact.bin", &exact}}) {
                ASSERT_TRUE(writer->start_file(name, {}));
                for (std::size_t at = 0; at < data->size(); at += 1 << 20)
                    ASSERT_TRUE(writer->write(std::span(*data).subspan(
                        at, std::min<std::size_t>(1 << 20, data->size() - at))));
            }
            ASSERT_TRUE(writer->start_file("empty.txt", {}));
            ASSERT_TRUE(writer->finish());
        }
        const std::string quoted = shell_quote(path.string());
        const std::string in_dir = "cd " + shell_quote(dir.path().string()) + " && ";
        const auto unzip = run_command("unzip -t " + quoted);
        EXPECT_EQ(unzip.status, 0) << unzip.output;
        EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
        const auto seven = run_command("7z t -bd " + quoted);
        EXPECT_EQ(seven.status, 0) << seven.output;
        EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
        // bsdtar and Python compare every byte with the files written beside the archive.
        for (const char* name : {"big.bin", "exact.bin"}) {
            const auto bsdtar =
                run_command(in_dir + "bsdtar -xOf " + quoted + " " + name + " | cmp - " + name);
            EXPECT_EQ(bsdtar.status, 0) << name << ": " << bsdtar.output;
        }
        const auto python = run_command(in_dir + "python3 -c " + shell_quote(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for name in ("big.bin", "exact.bin"):
    assert z.read(name) == open(name, "rb").read(), name
assert z.read("empty.txt") == b""
print("ok", [i.compress_type for i in z.infolist()])
)") + " " + quoted);
        EXPECT_EQ(python.status, 0) << python.output;
        EXPECT_EQ(python.output, "ok [8, 8, 8]\n");

        auto file = platform::File::open_read(path);
        auto reader = ZipReader::open(std::move(*file));
        ASSERT_TRUE(reader);
        for (const CodecBackend backend : kBackends) {
            auto member = reader->open_member(0, backend);
            ASSERT_TRUE(member);
            auto content = fixtures::read_all(**member);
            ASSERT_TRUE(content) << content.error().to_string();
            EXPECT_EQ(*content, big);
        }
    }
}

}  // namespace
}  // namespace quarn::formats
