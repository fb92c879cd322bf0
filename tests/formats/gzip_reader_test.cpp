// gzip streams: header fields, every member of a multi-member file, trailer checks,
// truncation and trailing bytes, with both codec backends and any read sizes; and the
// checkpoint index, recorded in one read and decoded from in pieces in the next.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/byte_order.hpp"
#include "formats/format_fixtures.hpp"
#include "formats/gzip_index.hpp"
#include "formats/gzip_reader.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using fixtures::GzipOptions;

using fixtures::kBackends;

// Opens and reads the whole stream; the source hands out `chunk` bytes per read.
Result<Bytes> gunzip(const Bytes& stream, CodecBackend backend, std::size_t chunk = SIZE_MAX,
                     std::size_t read_size = 64 * 1024) {
    auto reader =
        TRY(GzipReader::open(std::make_unique<fixtures::MemoryReader>(stream, chunk), backend));
    return fixtures::read_all(*reader, read_size);
}

TEST(GzipReader, ReadsHeaderFieldsAndDataWithAnyChunking) {
    const Bytes data = fixtures::sample_data(200'000, 3);
    GzipOptions options;
    options.name = "archive.tar";
    options.comment = "made for a test";
    // One subfield in the RFC 1952 layout: the id A B, a little-endian length of 4, then four data
    // bytes. That makes 8 bytes, the length gzip_member writes in front of the field.
    options.extra = {'A', 'B', 4, 0, 1, 2, 3, 4};
    options.header_crc = true;
    const Bytes stream = fixtures::gzip_member(data, options);
    for (const CodecBackend backend : kBackends) {
        // The pairs stress opposite sides. One input byte per read splits every multi-byte header
        // and trailer value, while 1 << 20 of output room exceeds the 200,000 bytes of data; one
        // output byte per read makes the reader pause after each byte it gives.
        for (const auto& [chunk, read_size] : {std::pair<std::size_t, std::size_t>{1, 777},
                                               {5, 1 << 20},
                                               {SIZE_MAX, 1},
                                               {SIZE_MAX, 1 << 20}}) {
            if (read_size == 1 && chunk == SIZE_MAX) {
                // One output byte per call: keep the data small.
                const Bytes small = fixtures::sample_data(3000);
                auto out = gunzip(fixtures::gzip_member(small, options), backend, chunk, 1);
                ASSERT_TRUE(out) << out.error().to_string();
                EXPECT_EQ(*out, small);
                continue;
            }
            auto out = gunzip(stream, backend, chunk, read_size);
            ASSERT_TRUE(out) << out.error().to_string();
            EXPECT_EQ(*out, data);
        }
    }
}

TEST(GzipReader, ReadsEveryMemberOfAMultiMemberStream) {
    // As `cat a.gz b.gz` or bgzip write them; one member is empty.
    const std::vector<Bytes> parts = {fixtures::sample_data(1000, 1), fixtures::sample_data(0),
                                      fixtures::sample_data(70'000, 2), fixtures::to_bytes("end")};
    Bytes stream;
    Bytes expected;
    for (const Bytes& part : parts) {
        // The parts add up to 1000 + 0 + 70,000 + 3 = 71,003 bytes. Reading must carry on past the
        // empty member: a read that returned 0 there would look like the end to read_all, and the
        // last two parts would be lost.
        fixtures::append(stream, fixtures::gzip_member(part, {.name = "x"}));
        fixtures::append(expected, part);
    }
    for (const CodecBackend backend : kBackends) {
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{3}, std::size_t{4096}, SIZE_MAX}) {
            SCOPED_TRACE(::testing::Message()
                         << "chunk " << chunk << " backend " << static_cast<int>(backend));
            auto reader =
                GzipReader::open(std::make_unique<fixtures::MemoryReader>(stream, chunk), backend);
            ASSERT_TRUE(reader);
            auto out = fixtures::read_all(**reader, 10'000);
            ASSERT_TRUE(out) << out.error().to_string();
            EXPECT_EQ(*out, expected);
            EXPECT_EQ((*reader)->members_completed(), parts.size());
        }
    }
}

TEST(GzipReader, AcceptsZeroPaddingAfterTheLastMember) {
    Bytes stream = fixtures::gzip_member(fixtures::to_bytes("padded"));
    stream.resize(stream.size() + 10'000, 0);  // tape-block padding, as gzip accepts it
    for (const CodecBackend backend : kBackends) {
        // At 512 bytes per read the 10,000 zeros arrive in about 20 reads, so the reader has to
        // keep accepting padding until the source itself ends.
        auto out = gunzip(stream, backend, 512);
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(fixtures::to_string(*out), "padded");
    }
}

TEST(GzipReader, RefusesDamagedTruncatedAndTrailingData) {
    const Bytes data = fixtures::sample_data(50'000, 4);
    const Bytes good = fixtures::gzip_member(data, {.name = "n"});
    // Offsets used with these helpers follow from the layout of good: 10 fixed header bytes, n at
    // 10, its NUL at 11, DEFLATE data from 12, and an 8-byte trailer with the CRC-32 first and the
    // length last. So cut(11) keeps the name but not its end, and cut(good.size() - 3) leaves one
    // byte of the length.
    const auto bent = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = good;
        b[offset] = value;
        return b;
    };
    const auto cut = [&](std::size_t keep) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    };
    const auto followed_by = [&](const Bytes& more) {
        Bytes b = good;
        fixtures::append(b, more);
        return b;
    };
    Bytes wrong_crc = good;
    wrong_crc[good.size() - 8] ^= 0xFF;
    Bytes wrong_length = good;
    // Changes the length from 50,000 to 50,001 and leaves the CRC right, so the length check alone
    // can refuse the stream.
    wrong_length[good.size() - 4] ^= 0x01;
    Bytes bad_header_crc = fixtures::gzip_member(data, {.header_crc = true});
    bad_header_crc[10] ^= 0xFF;
    Bytes damaged = good;
    damaged[12] = 0x07;  // first DEFLATE byte after header and "n\0": reserved block type
    struct Case {
        const char* what;
        Bytes stream;
        const char* error;
    };
    // The bytes after a member decide between two errors. Zeros are padding only if nothing else
    // follows them. A lone 1F may be the start of a cut member and counts as truncation, while 1F
    // followed by x cannot be one and counts as trailing data. Once 1F 8B is seen, the bytes are
    // judged as a member, so a bad method gets its own message.
    const std::vector<Case> cases = {
        {"empty", {}, "Not a gzip stream"},
        {"not gzip", fixtures::to_bytes("plain text, not gzip"), "Not a gzip stream"},
        {"second magic byte", bent(1, 0x8C), "Not a gzip stream"},
        {"method other than deflate", bent(2, 7), "Unsupported gzip compression method"},
        {"reserved flags", fixtures::gzip_member(data, {.extra_flags = 0x20}),
         "gzip header has reserved flags set"},
        {"header checksum", bad_header_crc, "gzip header checksum mismatch"},
        {"cut in the header", cut(6), "gzip stream is truncated"},
        {"cut in the name", cut(11), "gzip stream is truncated"},
        {"cut in the data", cut(good.size() / 2), "gzip stream is truncated"},
        {"cut in the trailer", cut(good.size() - 3), "gzip stream is truncated"},
        {"damaged data", damaged, "gzip data is damaged: DEFLATE data is damaged"},
        {"wrong CRC-32", wrong_crc, "gzip CRC-32 mismatch"},
        {"wrong length", wrong_length, "gzip length mismatch"},
        {"trailing text", followed_by(fixtures::to_bytes("unrelated trailing text\n")),
         "gzip stream has trailing data that is not a gzip member"},
        {"zeros then text", followed_by(Bytes{0, 0, 0, 'x'}),
         "gzip stream has trailing data that is not a gzip member"},
        {"first magic byte then text", followed_by(Bytes{0x1F, 'x'}),
         "gzip stream has trailing data that is not a gzip member"},
        {"lone first magic byte", followed_by(Bytes{0x1F}), "gzip stream is truncated"},
        {"cut second member", followed_by(Bytes{0x1F, 0x8B, 8, 0, 0}), "gzip stream is truncated"},
        {"second member with a bad method", followed_by(Bytes{0x1F, 0x8B, 9, 0, 0, 0, 0, 0, 0, 3}),
         "Unsupported gzip compression method"},
    };
    for (const Case& c : cases) {
        for (const CodecBackend backend : kBackends) {
            for (const std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << " backend " << static_cast<int>(backend) << " chunk "
                             << chunk);
                auto out = gunzip(c.stream, backend, chunk);
                ASSERT_FALSE(out);
                EXPECT_EQ(out.error().to_string(), c.error);
            }
        }
    }
}

// Bytes after the last member are reported only after every byte of the members, with
// a kind of their own, so a reader of the contents can tell them from damage (a TAR
// that had already ended ignores them). Anything that may be a damaged member is not
// of that kind.
TEST(GzipReader, TrailingDataComesAfterEveryByteOfTheMembers) {
    const Bytes data = fixtures::sample_data(150'000, 4);
    Bytes stream = fixtures::gzip_member(Bytes(data.begin(), data.begin() + 1000));
    fixtures::append(stream, fixtures::gzip_member(Bytes(data.begin() + 1000, data.end())));
    const struct {
        const char* what;
        Bytes after;
        ErrorKind kind;
    } cases[] = {
        {"text", fixtures::to_bytes("junk\n"), ErrorKind::TrailingData},
        {"zeros then text", Bytes{0, 0, 'x'}, ErrorKind::TrailingData},
        {"lone first magic byte", Bytes{0x1F}, ErrorKind::Other},
        {"cut third member", Bytes{0x1F, 0x8B, 8, 0}, ErrorKind::Other},
    };
    for (const auto& c : cases) {
        for (const CodecBackend backend : kBackends) {
            // Reads of 1000 bytes can end exactly where the first member does. One of 1 << 20 has
            // room for all 150,000 bytes, so it can meet the end of the data and the error in the
            // same call; the data has to be handed over first and the error kept for a later read.
            for (const std::size_t read_size : {std::size_t{1000}, std::size_t{1} << 20}) {
                SCOPED_TRACE(::testing::Message() << c.what << " read size " << read_size);
                Bytes input = stream;
                fixtures::append(input, c.after);
                auto reader =
                    GzipReader::open(std::make_unique<fixtures::MemoryReader>(input, 7), backend);
                ASSERT_TRUE(reader) << reader.error().to_string();
                // The loop is written out because read_all drops the bytes it has gathered when a
                // read fails, and here they are compared. It ends on 0 or on an error, and
                // ASSERT_FALSE(n) below requires the error: a quiet end would mean the extra bytes
                // went unnoticed.
                Bytes out;
                Bytes buffer(read_size);
                Result<std::size_t> n = 0;
                while ((n = (*reader)->read(buffer)) && *n > 0)
                    out.insert(out.end(), buffer.begin(),
                               buffer.begin() + static_cast<std::ptrdiff_t>(*n));
                ASSERT_FALSE(n);
                EXPECT_EQ(n.error().kind(), c.kind) << n.error().to_string();
                if (c.kind == ErrorKind::TrailingData) {
                    EXPECT_EQ(out, data);
                    EXPECT_EQ(n.error().to_string(),
                              "gzip stream has trailing data that is not a gzip member");
                    // The error stays: every later read repeats it.
                    EXPECT_FALSE((*reader)->read(buffer));
                }
            }
        }
    }
}

TEST(GzipReader, AgreesWithGzipOnConcatenatedFiles) {
    QUARN_REQUIRE_PEERS();
    quarn::testing::TempDir dir;
    const Bytes a = fixtures::sample_data(123'456, 8);
    const Bytes b = fixtures::sample_data(7, 9);
    quarn::testing::write_file(dir / "a", a);
    quarn::testing::write_file(dir / "b", b);
    // The first member is written at level 9 with the file name in its header, the second at level
    // 1 with -n, which leaves the name out. Appending with >> makes one file of two members.
    const std::string cmd = "cd " + quarn::testing::shell_quote(dir.path().string()) +
                            " && gzip -9 -c a > ab.gz && gzip -1 -n -c b >> ab.gz";
    ASSERT_EQ(quarn::testing::run_command(cmd).status, 0);
    auto file = platform::File::open_read(dir / "ab.gz");
    ASSERT_TRUE(file);
    for (const CodecBackend backend : kBackends) {
        auto dup = file->duplicate();
        ASSERT_TRUE(dup);
        auto reader =
            GzipReader::open(std::make_unique<BufferedFileReader>(std::move(*dup)), backend);
        ASSERT_TRUE(reader) << reader.error().to_string();
        auto out = fixtures::read_all(**reader, 100'000);
        ASSERT_TRUE(out) << out.error().to_string();
        Bytes expected = a;
        fixtures::append(expected, b);
        EXPECT_EQ(*out, expected);
    }
}

// Bytes no DEFLATE encoder can shrink: zlib stores them, so checkpoints fall inside
// stored blocks.
Bytes noise(std::size_t count, std::uint32_t seed) {
    Bytes data(count);
    // Xorshift maps 0 to 0, so the + 1 gives seed 0 a state that can move. The product is 64 bits
    // wide and wraps.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint8_t& byte : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return data;
}

// Reads a whole gzip file, recording an index into `record` or decoding with `use`.
Result<Bytes> read_indexed(const Bytes& file, GzipIndexing indexing, std::size_t read_size,
                           bool* pieces = nullptr) {
    // The backend is fixed to ISA-L because the zlib one records no index, as the last GzipIndex
    // test shows. Indexing takes a platform::File rather than a stream, hence memory_file.
    auto reader = TRY(GzipReader::open(fixtures::memory_file(file), std::move(indexing),
                                       CodecBackend::IsaL));
    // Set after opening and before any data is read, so it holds even when the read fails. If
    // opening fails, it keeps the caller's value.
    if (pieces != nullptr) *pieces = reader->decodes_pieces();
    return fixtures::read_all(*reader, read_size);
}

TEST(GzipIndex, PiecesDecodedFromCheckpointsGiveTheSameBytes) {
    Bytes mixed = fixtures::sample_data(2'000'000, 21);
    fixtures::append(mixed, noise(700'000, 5));
    fixtures::append(mixed, fixtures::sample_data(400'000, 22));
    const Bytes second = fixtures::sample_data(50'000, 23);
    Bytes two_members = fixtures::gzip_member(mixed);
    fixtures::append(two_members, fixtures::gzip_member(second));
    Bytes expected_two = mixed;
    fixtures::append(expected_two, second);
    // The first stream carries a name and a header CRC, so its DEFLATE data starts at 10 + 6 + 2 =
    // 18 instead of 10. The third crosses a member boundary, with a trailer and a new header
    // between the data. Decoding from checkpoints has to allow for both.
    const struct {
        const char* label;
        Bytes file;
        Bytes data;
    } streams[] = {
        {"text and noise", fixtures::gzip_member(mixed, {"a.tar", "", {}, true}), mixed},
        {"only noise", fixtures::gzip_member(noise(2'000'000, 6)), noise(2'000'000, 6)},
        {"two members", two_members, expected_two},
    };
    for (const auto& stream : streams) {
        // Reads of several sizes put the checkpoints at different places in the blocks.
        for (const std::size_t read_size : {std::size_t{65'536 + 7}, std::size_t{256 * 1024}}) {
            SCOPED_TRACE(std::string(stream.label) + ", reads of " + std::to_string(read_size));
            auto index = std::make_shared<GzipIndex>(100'000);
            auto first = read_indexed(stream.file, {index, {}, 0}, read_size);
            ASSERT_TRUE(first) << first.error().to_string();
            ASSERT_EQ(*first, stream.data);
            ASSERT_GE(index->checkpoints().size(), 5u);
            for (const std::size_t workers : {0u, 1u, 3u}) {
                bool pieces = false;
                auto second_read = read_indexed(stream.file, {{}, index, workers}, 10'000, &pieces);
                ASSERT_TRUE(second_read) << second_read.error().to_string();
                // Without this check the test would also pass if the reader ignored the index and
                // decoded from the start.
                EXPECT_TRUE(pieces);
                EXPECT_EQ(*second_read, stream.data) << workers << " workers";
            }
        }
    }
}

TEST(GzipIndex, StaysWithinItsCheckpointLimit) {
    const Bytes data = fixtures::sample_data(3'000'000, 24);
    const Bytes file = fixtures::gzip_member(data);
    // The limit is 16 checkpoints for 3,000,000 bytes, and recording must keep to it however long
    // the data gets. The lower bound of 8 below also rules out an index that meets the limit by
    // holding almost nothing.
    auto index = std::make_shared<GzipIndex>(1000, 16);
    auto first = read_indexed(file, {index, {}, 0}, 65'536);
    ASSERT_TRUE(first);
    const auto& checkpoints = index->checkpoints();
    ASSERT_GE(checkpoints.size(), 8u);
    ASSERT_LE(checkpoints.size(), 16u);
    // The first checkpoint at output 0 and strictly rising offsets mean that consecutive
    // checkpoints bound pieces that are never empty and together cover the output from its first
    // byte.
    EXPECT_EQ(checkpoints.front().output_offset, 0u);
    for (std::size_t i = 1; i < checkpoints.size(); ++i)
        EXPECT_GT(checkpoints[i].output_offset, checkpoints[i - 1].output_offset);
    auto again = read_indexed(file, {{}, index, 2}, 4096);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, data);
}

// The file is not the one the index was taken from: the read fails or, when the index
// cannot be placed at all, goes on without it; wrong bytes are never given as right.
TEST(GzipIndex, AnIndexOfAnotherFileIsNeverTrusted) {
    const Bytes data = fixtures::sample_data(2'000'000, 25);
    const Bytes file = fixtures::gzip_member(data);
    auto index = std::make_shared<GzipIndex>(100'000);
    ASSERT_TRUE(read_indexed(file, {index, {}, 0}, 65'536));
    ASSERT_GE(index->checkpoints().size(), 5u);

    const Bytes other_data = fixtures::sample_data(2'000'000, 26);
    Bytes damaged = file;
    // Flips one bit in the middle, so the header and the data before that point still match the
    // index.
    damaged[file.size() / 2] ^= 0x10;
    // Data that decodes differently fails where it stops decoding or at the trailer.
    const std::vector<std::string> changed = {"DEFLATE data is damaged", "gzip CRC-32 mismatch"};
    // An index is tied to positions in the file. The first three cases keep the 10-byte header, so
    // it can still be placed, and the mismatch shows up as an error while reading. The longer
    // header moves the DEFLATE data from 10 to 10 + 9 = 19, so the index is set aside at opening
    // and the file is read as if none were given.
    const struct {
        const char* label;
        Bytes file;
        std::vector<std::string> errors;  // empty: read in full without the index
    } cases[] = {
        {"other data, same header", fixtures::gzip_member(other_data), changed},
        {"a byte changed", damaged, changed},
        {"cut short", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)),
         {"gzip stream is truncated"}},
        {"longer header", fixtures::gzip_member(other_data, {"name.tar", "", {}, false}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::size_t workers : {0u, 2u}) {
            // Starts as true so that the EXPECT_FALSE below proves the reader reported it.
            bool pieces = true;
            auto out = read_indexed(c.file, {{}, index, workers}, 4096, &pieces);
            if (c.errors.empty()) {
                ASSERT_TRUE(out) << out.error().to_string();
                EXPECT_FALSE(pieces);
                EXPECT_EQ(*out, other_data);
            } else {
                ASSERT_FALSE(out);
                // Searches for a part of the message, since the text may carry a prefix, and one
                // of several errors is enough: where changed data stops making sense depends on
                // its bits.
                EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(), [&](const std::string& e) {
                    return out.error().to_string().find(e) != std::string::npos;
                })) << out.error().to_string();
            }
        }
    }
}

TEST(GzipIndex, OnlyTheIsaLDecoderRecordsOne) {
    const Bytes data = fixtures::sample_data(1'000'000, 27);
    auto index = std::make_shared<GzipIndex>(10'000);
    // Opens directly because read_indexed always uses ISA-L. Asking zlib to record is not an
    // error: the data comes out in full and the index stays empty, so a caller has to look at
    // checkpoints() to learn whether it got one.
    auto reader = GzipReader::open(fixtures::memory_file(fixtures::gzip_member(data)),
                                   {index, {}, 0}, CodecBackend::Zlib);
    ASSERT_TRUE(reader);
    auto out = fixtures::read_all(**reader, 65'536);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, data);
    EXPECT_TRUE(index->checkpoints().empty());
}

TEST(BufferedFileReader, ReadsSequentiallyFromAStartOffset) {
    const Bytes data = fixtures::sample_data(100'000, 12);
    for (const std::size_t read_size :
         {std::size_t{1}, std::size_t{1000}, std::size_t{32 * 1024}, std::size_t{100'000}}) {
        // Starting at 10 leaves 99,990 bytes, so the largest read size exceeds what remains and
        // has to return a short count, and the end is still found by a read of 0.
        BufferedFileReader reader(fixtures::memory_file(data), 10);
        auto out = fixtures::read_all(reader, read_size);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, Bytes(data.begin() + 10, data.end()));
    }
}

}  // namespace
}  // namespace quarn::formats
