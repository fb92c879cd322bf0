// The TAR reader on streams built block by block: names from every source, numbers,
// checksums, the end of the archive, and every way a stream can be damaged.
#include <gtest/gtest.h>

#include "formats/format_fixtures.hpp"
#include "formats/tar_reader.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using fixtures::pax_record;
using fixtures::tar_entry;
using fixtures::tar_header;
using fixtures::TarFields;
using fixtures::to_bytes;

// What one archive entry is expected to look like to a caller. The defaulted comparison covers all
// five fields, so a test that compares whole entries also checks the link, type and data it did
// not set out to test.
struct Entry {
    std::string path;
    std::string link;
    // The size the reader reports after pax records are applied, which can differ from the entry's
    // own header: a header saying 0 with a pax size of 5 gives 5 here.
    std::uint64_t size = 0;
    // The type as reported, not always the byte in the header: a '0' entry with GNU.sparse records
    // comes back as 'S', while an old-style '\0' stays '\0' and is not turned into '0'.
    char type = '0';
    std::string data;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Lets gtest print entries in failure messages. The data is left out, so two entries that print
// alike but compare unequal differ in their data.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.path << " -> " << e.link << ", " << e.size << ", '" << e.type << "'}";
}

// Every entry with its data, read through `chunk`-byte stream reads.
Result<std::vector<Entry>> list(const Bytes& stream, std::size_t chunk = SIZE_MAX,
                                bool read_data = true) {
    // The source is declared before the reader that pulls from it, so it outlives it. Small chunks
    // make the reader assemble each 512-byte block from several short reads.
    fixtures::MemoryReader source(stream, chunk);
    TarReader tar(source);
    std::vector<Entry> entries;
    // TRY leaves the function with the first error, so entries gathered before the damage are
    // dropped and callers see just the error. An empty optional, not an error, marks the end of
    // the archive and ends the loop.
    while (auto header = TRY(tar.next())) {
        Entry e{header->path, header->link_path, header->size, header->type_flag, {}};
        // The data has to be taken before the next call to next(), which moves the stream on to
        // the following header. With read_data off nothing is consumed here, and next() must skip
        // the data and its padding itself.
        if (read_data) e.data = fixtures::to_string(TRY(fixtures::read_all(tar.data(), 100)));
        entries.push_back(e);
    }
    // Reads what follows the end of the archive, so a stream error there fails the listing too
    // instead of going unnoticed.
    TRY(tar.drain());
    return entries;
}

// Joins the parts with nothing between them. The reader works in 512-byte blocks, so a part whose
// length is not a multiple of 512 shifts everything placed after it.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        fixtures::append(out, p);
    return out;
}

// Wraps raw record text in an extended header entry: type 'x' applies to the next entry, 'g' to
// all later ones. The text is taken as it is, so malformed records can be passed in; well-formed
// ones come from pax_record, which adds the length prefix.
Bytes pax(std::string_view records, char type = 'x') {
    return tar_entry({.name = "PaxHeaders/x", .size = records.size(), .type = type},
                     to_bytes(records));
}

// Builds the GNU record that carries a name ('L') or link target ('K') too long for the header of
// the entry after it. The terminating NUL is part of the body and counted in its size, so "name"
// gives a size of 5.
Bytes gnu_long(std::string_view text, char type = 'L') {
    std::string body(text);
    body.push_back('\0');
    return tar_entry({.name = "././@LongLink",
                      .size = body.size(),
                      .type = type,
                      .magic = "ustar ",
                      .version = " "},
                     to_bytes(body));
}

TEST(TarReader, ReadsEntriesAndStopsAtTheFirstZeroBlock) {
    // The sizes cover the padding cases: 11 bytes need 501 bytes of padding, 512 bytes fill a
    // block exactly and need none, and an empty entry has no data block at all.
    const Bytes stream = concat({
        tar_entry({.name = "dir/", .type = '5'}, {}),
        tar_entry({.name = "dir/file.txt", .size = 11}, to_bytes("hello world")),
        tar_entry({.name = "dir/block", .size = 512}, Bytes(512, 'b')),
        tar_entry({.name = "old-style", .size = 3, .type = '\0', .magic = "", .version = ""},
                  to_bytes("v7\n")),
        tar_entry({.name = "empty"}, {}),
        fixtures::tar_end(),
        // A second archive after the end blocks is not read (as GNU tar and bsdtar).
        tar_entry({.name = "after-end", .size = 1}, to_bytes("x")),
    });
    const std::vector<Entry> expected = {
        {"dir/", "", 0, '5', ""},
        {"dir/file.txt", "", 11, '0', "hello world"},
        {"dir/block", "", 512, '0', std::string(512, 'b')},
        {"old-style", "", 3, '\0', "v7\n"},
        {"empty", "", 0, '0', ""},
    };
    // One byte at a time is the hardest cut, 100 does not divide 512, and SIZE_MAX puts no limit
    // on a read. The result must not depend on which is used.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}, SIZE_MAX}) {
        auto entries = list(stream, chunk);
        ASSERT_TRUE(entries) << entries.error().to_string();
        EXPECT_EQ(*entries, expected);
        // Skipping the data instead of reading it lands on the same headers.
        auto skipped = list(stream, chunk, false);
        ASSERT_TRUE(skipped);
        ASSERT_EQ(skipped->size(), expected.size());
        // The fourth entry comes after both the padded 11-byte file and the unpadded 512-byte one,
        // so a skip that got either length wrong would not find this header.
        EXPECT_EQ((*skipped)[3].path, "old-style");
    }
}

// A folder reports the size its header declares (readers disagree on whether that
// much data follows, so the caller must see it to refuse it); reading on skips it.
TEST(TarReader, AFolderReportsItsDeclaredSize) {
    // The folder's five bytes sit in a padded block of their own. If the reader took a folder to
    // have no body, it would parse "12345" as the next header and fail before reaching d/a.txt.
    const Bytes stream =
        concat({tar_entry({.name = "d/", .size = 5, .type = '5'}, to_bytes("12345")),
                tar_entry({.name = "d/a.txt", .size = 1}, to_bytes("a")), fixtures::tar_end()});
    auto entries = list(stream);
    ASSERT_TRUE(entries) << entries.error().to_string();
    EXPECT_EQ(*entries,
              (std::vector<Entry>{{"d/", "", 5, '5', "12345"}, {"d/a.txt", "", 1, '0', "a"}}));
}

// drain() after the end-of-archive block ignores what the stream reports as bytes that
// belong to nothing (junk after the last gzip member); without that block the archive
// may be cut short and the error stands. Other errors always stand.
TEST(TarReader, DrainIgnoresTrailingDataOnlyAfterTheEndBlock) {
    // Yields `data`, then fails with `error`.
    class FailingAtEnd final : public ByteReader {
    public:
        FailingAtEnd(Bytes data, Error error)
            : m_data(std::move(data)), m_error(std::move(error)) {}
        Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
            // Tested before copying, because with no data left the copy would return 0, which
            // means a normal end of stream. The position does not move on failure, so a repeated
            // read gives the same error.
            if (m_pos == m_data.size()) return fail(m_error);
            const std::size_t n = std::min(buffer.size(), m_data.size() - m_pos);
            std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buffer.begin());
            m_pos += n;
            return n;
        }

    private:
        Bytes m_data;
        Error m_error;
        std::size_t m_pos = 0;
    };
    const Bytes entry = tar_entry({.name = "a.txt", .size = 1}, to_bytes("a"));
    // The kind, not the message, is what lets drain() tell junk from damage. The second error is
    // built without that kind and so must get through even after the end blocks.
    const Error junk("junk after the data", ErrorKind::TrailingData);
    const Error damage("damaged data");
    const struct {
        const char* what;
        Bytes data;
        Error error;
        std::string result;
    } cases[] = {
        {"junk after the end blocks", concat({entry, fixtures::tar_end()}), junk, "ok"},
        {"junk after one zero block", concat({entry, Bytes(512, 0)}), junk, "ok"},
        {"junk after data without end blocks", entry, junk, "junk after the data"},
        {"damage after the end blocks", concat({entry, fixtures::tar_end()}), damage,
         "damaged data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailingAtEnd source(c.data, c.error);
        TarReader tar(source);
        std::string result = "ok";
        // Entry data is not read here, so next() skips it. The error may surface in next() or in
        // drain(): without end blocks, next() asks for another header and gets it; with them,
        // next() reports the end and the error waits for drain(). Either way it lands in result.
        for (;;) {
            auto header = tar.next();
            if (!header) {
                result = header.error().to_string();
                break;
            }
            if (!*header) {
                if (auto drained = tar.drain(); !drained) result = drained.error().to_string();
                break;
            }
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST(TarReader, EmptyStreamsAndEndWithoutZeroBlocks) {
    auto empty = list({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A single zero block is enough to end the archive, although writers normally put two.
    auto zero_only = list(Bytes(512, 0));
    ASSERT_TRUE(zero_only);
    EXPECT_TRUE(zero_only->empty());
    // A stream may end right after an entry's padding.
    auto no_end = list(tar_entry({.name = "f", .size = 2}, to_bytes("ab")));
    // The stream is 512 bytes of header, then 2 of data and 510 of padding. It ends exactly on a
    // block boundary, which counts as a normal end; a cut anywhere inside a block is a truncation.
    ASSERT_TRUE(no_end);
    ASSERT_EQ(no_end->size(), 1u);
    EXPECT_EQ((*no_end)[0].data, "ab");
}

TEST(TarReader, TakesNamesFromPrefixGnuRecordsAndPaxRecords) {
    // Both strings are longer than the 100 bytes a TAR header has for a name or a link (159 and
    // 200 characters), so they can be delivered whole just by the GNU or pax records.
    const std::string long_name = std::string(150, 'n') + "/file.txt";
    const std::string long_link = std::string(200, 'l');
    struct Case {
        const char* what;
        Bytes stream;
        Entry expected;
    };
    const std::vector<Case> cases = {
        {"ustar prefix",
         tar_entry({.name = "name.txt", .prefix = "some/prefix"}, {}),
         {"some/prefix/name.txt", "", 0, '0', ""}},
        {"GNU magic ignores the prefix bytes",
         tar_entry({.name = "name.txt", .prefix = "ignored", .magic = "ustar ", .version = " "},
                   {}),
         {"name.txt", "", 0, '0', ""}},
        {"GNU long name and long link",
         concat({gnu_long(long_name), gnu_long(long_link, 'K'),
                 tar_entry({.name = "short", .type = '2', .link = "short-link"}, {})}),
         {long_name, long_link, 0, '2', ""}},
        {"the last of redundant long names wins",
         concat({gnu_long("first"), gnu_long("second"), gnu_long(long_name),
                 tar_entry({.name = "short", .size = 1}, to_bytes("x"))}),
         {long_name, "", 1, '0', "x"}},
        {"pax path, linkpath and size",
         concat({pax(pax_record("path", long_name) + pax_record("linkpath", "target") +
                     pax_record("size", "5") + pax_record("mtime", "1.5")),
                 tar_entry({.name = "trunc", .size = 0, .type = '0'}, to_bytes("12345"))}),
         {long_name, "target", 5, '0', "12345"}},
        {"pax path with an empty value falls back to the header",
         concat({pax(pax_record("path", "x") + pax_record("path", "")),
                 tar_entry({.name = "header-name"}, {})}),
         {"header-name", "", 0, '0', ""}},
        {"pax sparse file is reported as sparse",
         concat(
             {pax(pax_record("GNU.sparse.size", "1000") + pax_record("GNU.sparse.numblocks", "1")),
              tar_entry({.name = "sparse", .size = 3}, to_bytes("abc"))}),
         {"sparse", "", 3, 'S', "abc"}},
        {"non-UTF-8 names are passed on as bytes",
         tar_entry({.name = "caf\xE9.txt"}, {}),
         {"caf\xE9.txt", "", 0, '0', ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = list(concat({c.stream, fixtures::tar_end()}));
        ASSERT_TRUE(entries) << entries.error().to_string();
        // Exactly one entry must come out: the long-name and pax records describe the entry after
        // them and are not listed themselves.
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0], c.expected);
    }
}

TEST(TarReader, ReportsTypesWithoutReadingTheirBodies) {
    // Links and special files carry no data whatever their size field says.
    const Bytes hard_link = tar_entry({.name = "link", .size = 1000, .type = '1', .link = "f"}, {});
    // The link claims 1000 bytes but has none. A reader that trusted the field would skip the two
    // blocks after it, swallowing the header of "next". The size is also reported as 0, so callers
    // do not wait for data.
    auto entries = list(concat({hard_link, tar_entry({.name = "next"}, {}), fixtures::tar_end()}));
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0], (Entry{"link", "f", 0, '1', ""}));
    EXPECT_EQ((*entries)[1].path, "next");

    // A pax global header claiming 4 GiB in a short stream is refused before its body
    // is read.
    const Bytes global = concat({tar_header({.name = "global", .size = 0x100000000, .type = 'g'}),
                                 to_bytes("23 comment=hello world\n")});
    // The declared size is 4,294,967,296 bytes but 23 follow. The message shows the order of the
    // checks: had the body been read first, the error would be a truncation, and memory might have
    // been set aside for the claimed size.
    fixtures::MemoryReader source(global);
    TarReader tar(source);
    auto header = tar.next();
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().to_string(), "TAR extended header is too large");
}

TEST(TarReader, AppliesPaxGlobalHeadersToEveryLaterEntry) {
    // These two carry their true sizes in their own headers, while the entries built with size 0
    // below depend on a pax size to have their data found at all. A wrong size in force would
    // misplace the next header, not just report a wrong number.
    const Bytes file_a = tar_entry({.name = "a", .size = 1}, to_bytes("1"));
    const Bytes file_b = tar_entry({.name = "b", .size = 2}, to_bytes("22"));
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Entry> expected;
    };
    // For the size, an entry's own record beats the global value, which beats the header. An empty
    // value removes a setting: in an 'x' header for the next entry alone, so "b" falls back to its
    // header's 2 and "d" gets the global 3 again; in a 'g' header for good.
    const std::vector<Case> cases = {
        {"git archive's commit id is consumed",
         concat({pax(pax_record("comment", std::string(40, 'f')), 'g'), file_a, file_b}),
         {{"a", "", 1, '0', "1"}, {"b", "", 2, '0', "22"}}},
        {"a global header alone is an empty archive",
         pax(pax_record("comment", "only"), 'g'),
         {}},
        {"unknown keys are ignored",
         concat({pax(pax_record("SCHILY.volhdr.dumpdate", "1") + pax_record("charset", "x"), 'g'),
                 file_a}),
         {{"a", "", 1, '0', "1"}}},
        {"a global size applies to every later entry",
         concat({file_a, pax(pax_record("size", "3"), 'g'),
                 tar_entry({.name = "c", .size = 0}, to_bytes("333")),
                 tar_entry({.name = "d", .size = 0}, to_bytes("444"))}),
         {{"a", "", 1, '0', "1"}, {"c", "", 3, '0', "333"}, {"d", "", 3, '0', "444"}}},
        {"an entry's own record overrides the global one",
         concat({pax(pax_record("size", "3"), 'g'), pax(pax_record("size", "1")),
                 tar_entry({.name = "c", .size = 0}, to_bytes("3"))}),
         {{"c", "", 1, '0', "3"}}},
        {"an entry's empty value removes the global one for that entry",
         concat({pax(pax_record("size", "3"), 'g'), pax(pax_record("size", "")), file_b,
                 tar_entry({.name = "d", .size = 0}, to_bytes("444"))}),
         {{"b", "", 2, '0', "22"}, {"d", "", 3, '0', "444"}}},
        {"a later global header replaces an earlier one's value",
         concat({pax(pax_record("size", "3"), 'g'), pax(pax_record("size", "2"), 'g'), file_b}),
         {{"b", "", 2, '0', "22"}}},
        {"an empty global value removes an earlier one",
         concat({pax(pax_record("size", "3"), 'g'), pax(pax_record("size", ""), 'g'), file_b}),
         {{"b", "", 2, '0', "22"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = list(concat({c.stream, fixtures::tar_end()}));
        ASSERT_TRUE(entries) << entries.error().to_string();
        EXPECT_EQ(*entries, c.expected);
    }

    // One path for all later entries would give them the same name, so such a header is refused
    // outright rather than applied, whatever the value is.
    const std::string unsafe =
        "Unsafe TAR global header: it sets one path or link path for every entry";
    // In the third case the first record is well formed, but "4 x=\n" is five bytes long. Its
    // declared length of 4 ends at the '=' instead of the newline, and one bad record refuses the
    // whole header.
    const std::vector<std::pair<Bytes, std::string>> refused = {
        {pax(pax_record("path", "every-name"), 'g'), unsafe},
        {pax(pax_record("linkpath", "/etc/passwd"), 'g'), unsafe},
        {pax(pax_record("comment", "ok") + "4 x=\n", 'g'), "TAR pax header is malformed"},
        {pax(pax_record("size", "-1"), 'g'), "TAR pax header has an invalid size"},
    };
    for (const auto& [global, message] : refused) {
        SCOPED_TRACE(message);
        auto entries = list(concat({global, file_a, fixtures::tar_end()}));
        ASSERT_FALSE(entries);
        EXPECT_EQ(entries.error().to_string(), message);
    }
}

TEST(TarReader, ReadsNumbersInEveryEncodingAndRefusesBadOnes) {
    // Writes the size field as raw text while data_size sets how many bytes really follow. The
    // field must fill all 12 bytes, so literals that contain a NUL are built with an explicit
    // length.
    const auto with_size_field = [](std::string field, std::size_t data_size) {
        return concat({tar_entry({.name = "f", .size = data_size, .size_field = field},
                                 Bytes(data_size, 'd')),
                       fixtures::tar_end()});
    };
    // The top bit of the first byte marks a binary big-endian number, here with 7 in the last
    // byte.
    std::string base256(12, '\0');
    base256[0] = '\x80';
    base256[11] = '\x07';
    // All bits set is -1 in two's complement.
    std::string negative(12, '\xFF');
    // The last eight bytes, 4 to 11, hold the low 64 bits, so 0x80 in byte 4 is exactly 2^63, the
    // first value past the largest signed 64-bit number. The pax case below uses the same limit,
    // written as 9223372036854775808.
    std::string too_big(12, '\0');
    too_big[0] = '\x80';
    too_big[4] = '\x80';  // 2^63
    struct Case {
        const char* what;
        Bytes stream;
        // Empty when the listing must fail.
        std::optional<std::uint64_t> size;
        // Left empty together with size for a number that parses correctly but promises more data
        // than the stream has; the loop then expects the truncation error.
        const char* error;
    };
    const std::vector<Case> cases = {
        {"octal with NUL", with_size_field(std::string("00000000007\0", 12), 7), 7, ""},
        {"octal with space", with_size_field("00000000007 ", 7), 7, ""},
        {"leading spaces", with_size_field("          7 ", 7), 7, ""},
        {"all twelve digits", with_size_field("000000000007", 7), 7, ""},
        {"blank field", with_size_field(std::string(12, ' '), 0), 0, ""},
        {"base-256", with_size_field(base256, 7), 7, ""},
        {"negative base-256", with_size_field(negative, 0), std::nullopt,
         "TAR entry size is negative"},
        {"base-256 past 2^63", with_size_field(too_big, 0), std::nullopt,
         "TAR entry size is out of range"},
        {"octal past 64 bits", with_size_field("777777777777", 0), std::nullopt, ""},
        {"digit 8", with_size_field("00000000008 ", 0), std::nullopt,
         "TAR header has an invalid size field"},
        {"garbage after digits", with_size_field("0000007x    ", 0), std::nullopt,
         "TAR header has an invalid size field"},
        {"negative pax size",
         concat(
             {pax(pax_record("size", "-1000")), tar_entry({.name = "f"}, {}), fixtures::tar_end()}),
         std::nullopt, "TAR pax header has an invalid size"},
        {"pax size past 2^63",
         concat({pax(pax_record("size", "9223372036854775808")), tar_entry({.name = "f"}, {}),
                 fixtures::tar_end()}),
         std::nullopt, "TAR pax header has an invalid size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = list(c.stream);
        if (c.size) {
            ASSERT_TRUE(entries) << entries.error().to_string();
            ASSERT_EQ(entries->size(), 1u);
            EXPECT_EQ((*entries)[0].size, *c.size);
        } else if (std::string_view(c.error).empty()) {
            // 0o777777777777 = 68,719,476,735: valid, but the stream is far too short.
            ASSERT_FALSE(entries);
            EXPECT_EQ(entries.error().to_string(), "TAR archive is truncated");
        } else {
            ASSERT_FALSE(entries);
            EXPECT_EQ(entries.error().to_string(), c.error);
        }
    }
}

TEST(TarReader, VerifiesChecksumsBothWays) {
    Bytes header = tar_header({.name = "caf\xE9"});
    // Old writers summed signed chars: the byte 0xE9 counts as -23.
    unsigned signed_sum = 0;
    // Sums the block as signed chars, with the eight bytes of the checksum field counted as
    // spaces, as the format requires. A negative byte is converted to unsigned and wraps, but the
    // additions wrap back, so the total is right: adding 4,294,967,273 is the same as subtracting
    // 23.
    for (std::size_t i = 0; i < 512; ++i) {
        const bool in_field = i >= 148 && i < 156;
        signed_sum += static_cast<unsigned>(
            static_cast<int>(in_field ? ' ' : static_cast<signed char>(header[i])));
    }
    char field[8];
    // The one byte above 0x7F makes this sum 256 less than the unsigned one, so the header is
    // accepted only if the reader also tries the signed sum. Six octal digits suffice, since 512
    // bytes of at most 127 add up to no more than 65,024.
    std::snprintf(field, sizeof field, "%06o", signed_sum);
    // Copies the six digits and the NUL, leaving the eighth byte of the field as it was. This must
    // be the last change to the header, as any later one would make the sum wrong.
    std::copy(field, field + 7, header.begin() + 148);
    auto entries = list(concat({header, fixtures::tar_end()}));
    ASSERT_TRUE(entries) << entries.error().to_string();
    EXPECT_EQ((*entries)[0].path, "caf\xE9");

    Bytes damaged = tar_header({.name = "file"});
    // Changing 'f' to 'F' lowers the sum by 32 and the stored checksum is not updated. Both bytes
    // are below 0x80, so the signed and unsigned sums are off by the same amount and neither can
    // match.
    damaged[0] = 'F';
    auto refused = list(damaged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "TAR header checksum mismatch");
    // Random bytes (a damaged ZIP read as TAR, for example) fail the same way.
    auto random = list(fixtures::sample_data(2048));
    ASSERT_FALSE(random);
    EXPECT_EQ(random.error().to_string(), "TAR header checksum mismatch");
}

TEST(TarReader, RefusesTruncatedAndMalformedStreams) {
    // 512 bytes of header, 600 of data and 424 of padding, 1536 in all. The cuts below keep 100
    // bytes (inside the header), 700 (188 bytes into the data) and 1122 (10 bytes into the
    // padding).
    const Bytes file = tar_entry({.name = "f", .size = 600}, Bytes(600, 'x'));
    const auto cut = [](const Bytes& b, std::size_t keep) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(keep));
    };
    // A header with no body, claiming one byte more than 1 MiB. As with the global header above,
    // the size must be refused before the missing body can be noticed as a truncation.
    Bytes huge_long_name =
        tar_header({.name = "././@LongLink", .size = (1 << 20) + 1, .type = 'L'});
    struct Case {
        const char* what;
        Bytes stream;
        const char* error;
    };
    // A pax record's length counts itself, the space and the newline: "10 path=a\n" is ten bytes.
    // "9 path=ab" has the right length but does not end in a newline. A long name or pax header
    // with no entry after it counts as truncation even when the end block follows.
    const std::vector<Case> cases = {
        {"one byte", Bytes{'x'}, "TAR archive is truncated"},
        {"511 bytes", Bytes(511, 0), "TAR archive is truncated"},
        {"cut in the header", cut(file, 100), "TAR archive is truncated"},
        {"cut in the data", cut(file, 700), "TAR archive is truncated"},
        {"cut in the padding", cut(file, 512 + 600 + 10), "TAR archive is truncated"},
        {"long name without an entry", gnu_long("name"), "TAR archive is truncated"},
        {"pax header before the end block",
         concat({pax(pax_record("path", "x")), fixtures::tar_end()}), "TAR archive is truncated"},
        {"long name body over 1 MiB", huge_long_name, "TAR extended header is too large"},
        {"pax record without newline", pax("9 path=ab"), "TAR pax header is malformed"},
        {"pax length too long", pax("99 path=a\n"), "TAR pax header is malformed"},
        {"pax length too short", pax("3 path=a\n"), "TAR pax header is malformed"},
        {"pax length not a number", pax("x path=a\n"), "TAR pax header is malformed"},
        {"pax record without '='", pax("9 pathab\n"), "TAR pax header is malformed"},
        {"pax record with an empty key", pax("6 =abc\n"), "TAR pax header is malformed"},
        {"pax empty value without newline", pax("11 empty="), "TAR pax header is malformed"},
        {"pax text after NUL padding", pax(std::string("10 path=a\n\0\0x", 13)),
         "TAR pax header is malformed"},
    };
    for (const Case& c : cases) {
        // Seven does not divide 512, so header blocks straddle the reads; the error must be the
        // same as when the data arrives uncut.
        for (const std::size_t chunk : {std::size_t{7}, SIZE_MAX}) {
            SCOPED_TRACE(::testing::Message() << c.what << " chunk " << chunk);
            auto entries = list(c.stream, chunk);
            ASSERT_FALSE(entries);
            EXPECT_EQ(entries.error().to_string(), c.error);
        }
    }
    // NUL padding after the last pax record is fine.
    auto padded = list(concat({pax(pax_record("path", "p") + std::string(5, '\0')),
                               tar_entry({.name = "x"}, {}), fixtures::tar_end()}));
    // The five NULs are counted in the header's size, so they belong to the record text and are
    // not block padding. They are accepted because nothing but NULs follows; the case above with
    // an 'x' after them is refused.
    ASSERT_TRUE(padded) << padded.error().to_string();
    EXPECT_EQ((*padded)[0].path, "p");
}

TEST(TarReader, ErrorsStickAndDrainReadsToTheEnd) {
    // The first block is complete but no valid header, and 188 bytes are left behind it. A reader
    // that carried on after the error would find a short block and report a truncation, so equal
    // messages show that the first error was kept. drain() must fail as well.
    fixtures::MemoryReader source(Bytes(700, 'x'));
    TarReader tar(source);
    auto first = tar.next();
    ASSERT_FALSE(first);
    auto again = tar.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), first.error().to_string());
    EXPECT_FALSE(tar.drain());

    const Bytes stream = concat({tar_entry({.name = "a", .size = 3}, to_bytes("abc")),
                                 fixtures::tar_end(), Bytes(5000, 'z')});
    fixtures::MemoryReader source2(stream);
    TarReader tar2(source2);
    ASSERT_TRUE(tar2.next());
    // Stopping after one of three bytes leaves drain() to pass over the rest of the data, its
    // padding, the end blocks and the 5000 bytes behind them.
    Bytes one(1);
    ASSERT_EQ(*tar2.read_data(one), 1u);
    ASSERT_TRUE(tar2.drain());
    Bytes rest(10);
    // Asks the source directly: 0 means drain() consumed it to its real end and did not stop at
    // the zero blocks.
    EXPECT_EQ(*source2.read(rest), 0u);
    auto end = tar2.next();
    ASSERT_TRUE(end);
    // After a successful drain(), next() reports the end of the archive rather than an error,
    // though the entry was not read to its end.
    EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace quarn::formats
