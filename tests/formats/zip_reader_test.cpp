// The ZIP reader on archives built byte by byte: listing, names, the end-record
// search, and every refusal of open_member and of the member stream.
#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "formats/cp437.hpp"
#include "formats/format_fixtures.hpp"
#include "formats/zip_reader.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using fixtures::FixtureMember;
using fixtures::FixtureZip;
using fixtures::to_bytes;

using fixtures::kBackends;

// Wraps the bytes in an in-memory file, so the tests open archives without touching the disk. The
// Result is handed back unchecked, which lets the same helper serve tests that expect success and
// tests that expect a refusal.
Result<ZipReader> open_bytes(const Bytes& bytes) {
    return ZipReader::open(fixtures::memory_file(bytes));
}

// Opens one member and drains it with reads sized by chunk. A failure can come from either step:
// opening the member, or a later read that finds bad data, so a caller that must tell them apart
// has to call open_member itself, as the refusal tests do.
Result<Bytes> read_member(const ZipReader& zip, std::size_t index,
                          CodecBackend backend = default_codec_backend(),
                          std::size_t chunk = 64 * 1024) {
    // TRY leaves the function with the error when opening fails, so member below is a stream that
    // did open.
    auto member = TRY(zip.open_member(index, backend));
    return fixtures::read_all(*member, chunk);
}

TEST(Cp437, DecodesTheWholeTable) {
    EXPECT_EQ(decode_cp437(to_bytes("plain ASCII/name.txt")), "plain ASCII/name.txt");
    // These two bytes tell CP437 from Latin-1, where 0x81 and 0x82 are control characters; here
    // they have to become ü and é.
    EXPECT_EQ(decode_cp437(Bytes{0x81, 0x82}), "\u00FC\u00E9");
    EXPECT_EQ(decode_cp437(Bytes{0x80, 0x9E, 0xB0, 0xE0, 0xFB, 0xFF}),
              "\u00C7\u20A7\u2591\u03B1\u221A\u00A0");
    // Every byte value from 0 to 255 goes through the decoder once, so an entry missing from the
    // upper half would shorten the text checked below.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The bound works out to 128 + 256 = 384 bytes. It is strict because at least one upper
    // character needs three bytes in UTF-8, such as 0xB0, which becomes U+2591. A decoder that
    // passed bytes through unchanged would give 256 and fail.
    const std::string text = decode_cp437(all);
    // 128 one-byte characters; the upper half is two or three bytes each.
    EXPECT_GT(text.size(), 128u + 2 * 128u);
}

// Covers the normal path from end to end: the directory fields are compared with what the fixture
// was told to write, then each member is read through each backend at several chunk sizes. The
// expected offsets depend on the order and the name lengths of the members pushed here, so
// inserting or renaming one changes the numbers below.
TEST(ZipReader, ListsMembersAndReadsThemWithEitherBackend) {
    FixtureZip zip;
    zip.members.push_back({.name = "stored.txt", .content = to_bytes("stored content\n")});
    zip.members.push_back({.name = "dir/", .content = {}});
    // The attribute keeps a Unix mode in its upper 16 bits: 0100600 is a regular file readable and
    // writable by its owner. The reader has to return the whole 32-bit value unshifted.
    zip.members.push_back({.name = "dir/deflated.bin",
                           .content = fixtures::sample_data(300'000),
                           .method = 8,
                           .external_attr = 0100600u << 16});
    zip.members.push_back({.name = "empty", .content = {}, .method = 8});
    const Bytes archive = fixtures::build_zip(zip);
    auto reader = open_bytes(archive);
    ASSERT_TRUE(reader) << reader.error().to_string();
    const auto& members = reader->members();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "stored.txt");
    EXPECT_EQ(members[0].size, 15u);
    EXPECT_EQ(members[0].compressed_size, 15u);
    EXPECT_EQ(members[0].crc32, crc32_update(0, to_bytes("stored content\n")));
    EXPECT_EQ(members[0].header_offset, 0u);
    EXPECT_EQ(members[0].host_system, 3);
    // The lower byte 0x1E is 30, meaning version 3.0 of the format, and the upper byte is the 3
    // that host_system reports. Both come from the fixture's default, since this member sets no
    // version of its own.
    EXPECT_EQ(members[0].version_made_by, 0x031E);
    EXPECT_TRUE(members[1].is_dir());
    EXPECT_FALSE(members[2].is_dir());
    EXPECT_EQ(members[2].method, 8);
    EXPECT_EQ(members[2].size, 300'000u);
    // Shows that the sample really was compressed; if it were stored, the two sizes would be equal
    // and the backends would have no real work.
    EXPECT_LT(members[2].compressed_size, 300'000u);
    EXPECT_EQ(members[2].external_attr, 0100600u << 16);
    // The second local header starts right after the first member: 30 bytes of fixed header, 10
    // for the name "stored.txt" and 15 of content, so at offset 55.
    EXPECT_EQ(members[1].header_offset, 30u + 10 + 15);
    EXPECT_EQ(reader->find("dir/deflated.bin"), 2u);
    EXPECT_EQ(reader->find("missing"), std::nullopt);
    EXPECT_EQ(reader->prefix_shift(), 0u);
    for (const CodecBackend backend : kBackends) {
        for (std::size_t i = 0; i < zip.members.size(); ++i) {
            for (const std::size_t chunk :
                 {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
                // Skips the 300,000-byte member for one-byte reads, which would take 300,000 calls
                // per backend. The short members still run at that size. Of the other sizes, 4093
                // does not divide 300,000, so the end of the data falls inside a chunk, and 1 MiB
                // exceeds every member.
                if (chunk == 1 && zip.members[i].content.size() > 1000) continue;
                auto data = read_member(*reader, i, backend, chunk);
                ASSERT_TRUE(data) << data.error().to_string();
                EXPECT_EQ(*data, zip.members[i].content);
            }
        }
    }
}

// The cases fix an order of precedence for names: bit 11 first, then a Unicode Path field that
// passes its checks, then UTF-8 if the host is Unix or macOS and the bytes are valid, and CP437
// for the rest. Changing one step can silently rename members of existing archives, so each
// neighbouring pair has a case of its own.
TEST(ZipReader, DecodesNamesByFlagAndUnicodePathField) {
    const Bytes cp437_name = {'c', 'a', 'f', 0x82, '.', 't', 'x', 't'};  // "café.txt"
    const std::string utf8_name = "\xC3\xA9t\xC3\xA9.txt";
    // Builds the extra field as id, length, version, CRC and text, all numbers little-endian. The
    // length counts what follows it: 1 byte of version, 4 of CRC and the text, so "other.txt"
    // gives 5 + 9 = 14 and the whole field takes 18 bytes.
    const auto unicode_path = [](const Bytes& raw, std::uint8_t version, std::string_view text,
                                 bool good_crc) {
        Bytes field;
        put_u16(field, 0x7075);
        put_u16(field, static_cast<std::uint16_t>(5 + text.size()));
        field.push_back(version);
        // The CRC covers the raw name from the header, not the Unicode text, and so ties the field
        // to the name it was written for. A tool that renames the member but keeps the field
        // leaves a mismatch; flipping the lowest bit imitates that and can't produce a match by
        // chance.
        put_u32(field, crc32_update(0, raw) ^ (good_crc ? 0u : 1u));
        field.insert(field.end(), text.begin(), text.end());
        return field;
    };
    const std::string raw_cp437(cp437_name.begin(), cp437_name.end());
    // The host system is the upper byte of "version made by".
    constexpr std::uint16_t kMsDos = 0x0014, kUnix = 0x031E, kMacOs = 0x131E, kNtfs = 0x0A14;
    struct Case {
        const char* what;
        std::string raw;
        std::uint16_t flags;
        Bytes extra;
        std::string expected;
        // With MS-DOS as the default host, a case that names no host gets no UTF-8 detection from
        // it, so its result comes from the flag and the extra field.
        std::uint16_t made_by = kMsDos;
    };
    // In the MS-DOS and NTFS cases each é is the pair C3 A9, which CP437 reads as U+251C and
    // U+2310. In the opposite direction, the lone 0x82 of the CP437 name is a UTF-8 continuation
    // byte with no lead byte, so that name fails validation and falls back to CP437 even on a Unix
    // host.
    const std::vector<Case> cases = {
        {"CP437 when bit 11 is clear", raw_cp437, 0, {}, "caf\u00E9.txt"},
        {"UTF-8 when bit 11 is set", utf8_name, 0x0800, {}, utf8_name},
        {"UTF-8 bytes from MS-DOS without bit 11 are CP437",
         utf8_name,
         0,
         {},
         "\u251C\u2310t\u251C\u2310.txt"},
        {"UTF-8 bytes from NTFS without bit 11 are CP437",
         utf8_name,
         0,
         {},
         "\u251C\u2310t\u251C\u2310.txt",
         kNtfs},
        {"UTF-8 bytes from Unix without bit 11 are UTF-8", utf8_name, 0, {}, utf8_name, kUnix},
        {"UTF-8 bytes from macOS without bit 11 are UTF-8", utf8_name, 0, {}, utf8_name, kMacOs},
        {"bytes from Unix that are not UTF-8 are CP437", raw_cp437, 0, {}, "caf\u00E9.txt", kUnix},
        {"invalid UTF-8 with bit 11 becomes U+FFFD",
         "a\xFF"
         "b",
         0x0800,
         {},
         "a\uFFFD"
         "b"},
        {"valid Unicode Path field wins", raw_cp437, 0,
         unicode_path(cp437_name, 1, "caf\u00E9-unicode.txt", true), "caf\u00E9-unicode.txt"},
        {"valid Unicode Path field wins over a Unix host", utf8_name, 0,
         unicode_path(to_bytes(utf8_name), 1, "other.txt", true), "other.txt", kUnix},
        {"bit 11 wins over a valid Unicode Path field", utf8_name, 0x0800,
         unicode_path(to_bytes(utf8_name), 1, "other.txt", true), utf8_name},
        {"Unicode Path with a stale CRC is ignored", raw_cp437, 0,
         unicode_path(cp437_name, 1, "other.txt", false), "caf\u00E9.txt"},
        {"Unicode Path with a stale CRC is ignored on Unix", utf8_name, 0,
         unicode_path(to_bytes(utf8_name), 1, "other.txt", false), utf8_name, kUnix},
        {"Unicode Path of another version is ignored", raw_cp437, 0,
         unicode_path(cp437_name, 2, "other.txt", true), "caf\u00E9.txt"},
        {"Unicode Path that is not UTF-8 is ignored", raw_cp437, 0,
         unicode_path(cp437_name, 1, "bad\xC3", true), "caf\u00E9.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureZip zip;
        zip.members.push_back({.name = c.raw,
                               .content = to_bytes("x"),
                               .flags = c.flags,
                               .central_extra = c.extra,
                               .version_made_by = c.made_by});
        auto reader = open_bytes(fixtures::build_zip(zip));
        ASSERT_TRUE(reader) << reader.error().to_string();
        EXPECT_EQ(reader->members()[0].name, c.expected);
        // Whatever decoding was chosen, the header's own bytes stay available, while find() below
        // works on the decoded name.
        EXPECT_EQ(reader->members()[0].raw_name, to_bytes(c.raw));
        EXPECT_EQ(reader->find(c.expected), 0u);
    }
}

TEST(ZipReader, FindsTheEndRecordBehindCommentsPrefixesAndTrailingData) {
    const Bytes content = to_bytes("payload");
    // Each case starts from a fresh two-member archive, one stored and one deflated, and changes
    // just the layout around it. The members stay the same, so one set of checks fits all cases.
    const auto with = [&](auto&& adjust) {
        FixtureZip zip;
        zip.members.push_back({.name = "a.txt", .content = content});
        zip.members.push_back({.name = "b.txt", .content = content, .method = 8});
        adjust(zip);
        return zip;
    };
    // (A comment holding an end record of its own is refused: see the layout tests of
    // reader agreement.)
    struct Case {
        const char* what;
        FixtureZip zip;
        // How far the stored offsets fall short of the real ones. A 1024-byte stub put in front
        // without correcting the offsets gives 1024; the 511-byte prefix whose offsets already
        // count it gives 0.
        std::uint64_t shift;
    };
    const std::vector<Case> cases = {
        {"plain", with([](FixtureZip&) {}), 0},
        {"comment", with([](FixtureZip& z) { z.comment = "an archive comment"; }), 0},
        {"prefix with adjusted offsets", with([](FixtureZip& z) { z.prefix = Bytes(511, 'P'); }),
         0},
        {"prefix with unadjusted offsets (SFX stub)", with([](FixtureZip& z) {
             z.prefix = Bytes(1024, 'S');
             z.adjust_offsets = false;
             z.comment = "sfx";
         }),
         1024},
        {"trailing bytes after the end record",
         with([](FixtureZip& z) { z.trailing = Bytes(189, 'T'); }), 0},
        {"trailing zeros", with([](FixtureZip& z) { z.trailing = Bytes(4096, 0); }), 0},
        {"ZIP64 end records", with([](FixtureZip& z) { z.zip64_end = true; }), 0},
        {"ZIP64 end records behind an unadjusted prefix", with([](FixtureZip& z) {
             // The same unadjusted prefix as in the SFX case, but with the directory described by
             // the ZIP64 records, so the shift has to be worked out on that path too.
             z.zip64_end = true;
             z.prefix = Bytes(300, 'S');
             z.adjust_offsets = false;
         }),
         300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = open_bytes(fixtures::build_zip(c.zip));
        ASSERT_TRUE(reader) << reader.error().to_string();
        ASSERT_EQ(reader->members().size(), 2u);
        EXPECT_EQ(reader->prefix_shift(), c.shift);
        EXPECT_EQ(reader->comment(), to_bytes(c.zip.comment));
        // header_offset is the real position in the file, with the shift already added. The first
        // header therefore sits right behind the prefix whether or not the stored offsets counted
        // it: at 511 in one case and 1024 in the other.
        EXPECT_EQ(reader->members()[0].header_offset, c.zip.prefix.size());
        for (std::size_t i = 0; i < 2; ++i) {
            auto data = read_member(*reader, i);
            ASSERT_TRUE(data) << data.error().to_string();
            EXPECT_EQ(*data, content);
        }
    }
}

TEST(ZipReader, RefusesFilesWithoutAUsableDirectory) {
    const Bytes good = [] {
        FixtureZip zip;
        zip.members.push_back({.name = "a", .content = to_bytes("abc")});
        zip.members.push_back({.name = "b", .content = to_bytes("def")});
        return fixtures::build_zip(zip);
    }();
    // The end record is 22 bytes when there is no comment, as here. The patches below use its
    // fields: disk number at +4, entries on this disk at +8, total entries at +10, directory size
    // at +12 and directory offset at +16.
    const std::size_t end = good.size() - 22;
    // Changes one little-endian field in a copy of the good archive, leaving the original intact
    // for the next case. Width 2 writes 16 bits; any other width writes 32.
    const auto patched = [&](std::size_t offset, std::uint32_t value, int width) {
        Bytes b = good;
        if (width == 2)
            store_u16(b.data() + offset, static_cast<std::uint16_t>(value));
        else
            store_u32(b.data() + offset, value);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // Several cases depend on which check comes first. A total of 40 against 2 entries on this
    // disk already counts as a split archive, before the directory size matters. In the last case
    // each directory record is 46 bytes plus a one-letter name, so 2 * 47 back from the end record
    // is the signature of the first one.
    const std::vector<Case> cases = {
        {"empty file", {}, "Not a ZIP archive: no end of central directory record"},
        {"21 bytes", Bytes(21, 0), "Not a ZIP archive: no end of central directory record"},
        {"no signature", Bytes(4096, 'x'), "Not a ZIP archive: no end of central directory record"},
        {"split archive", patched(end + 4, 1, 2),
         "Split (multi-disk) ZIP archives are not supported"},
        {"counts disagree", patched(end + 8, 1, 2),
         "Split (multi-disk) ZIP archives are not supported"},
        {"count beyond the directory size", patched(end + 10, 40, 2),
         "Split (multi-disk) ZIP archives are not supported"},
        {"directory larger than the file", patched(end + 12, 0x7FFFFFFF, 4),
         "ZIP central directory lies outside the file"},
        {"directory offset past its end", patched(end + 16, 0x7FFFFFFF, 4),
         "ZIP central directory not found"},
        {"damaged directory record", patched(good.size() - 22 - 2 * 47, 0x12345678, 4),
         "ZIP central directory is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = open_bytes(c.bytes);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().to_string(), c.error);
    }
    // A locator whose ZIP64 end record is not where it points, with saturated fields.
    FixtureZip zip64;
    zip64.members.push_back({.name = "a", .content = to_bytes("abc")});
    zip64.zip64_end = true;
    Bytes broken = fixtures::build_zip(zip64);
    // Counting back from the end of the file there are 22 bytes of end record, 20 of ZIP64 locator
    // and 56 of ZIP64 end record, so this overwrites the first signature byte of the last of
    // these. The locator stays intact and points at something that is no longer a record.
    broken[broken.size() - 22 - 20 - 56] = 'X';
    auto no_record = open_bytes(broken);
    ASSERT_FALSE(no_record);
    EXPECT_EQ(no_record.error().to_string(),
              "ZIP64 end of central directory record is missing or damaged");
    // Counts that agree but exceed what the directory can hold are refused before
    // anything is allocated for them.
    Bytes too_many = patched(end + 8, 0xFFF0, 2);
    // Both counts must change together, or the archive is refused as split first. 0xFFF0 is 65,520
    // entries of at least 46 bytes, about 3 MB, against a directory of 94 bytes. It also stays
    // below 0xFFFF, the value that refers to the ZIP64 record.
    store_u16(too_many.data() + end + 10, 0xFFF0);
    auto reader = open_bytes(too_many);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().to_string(), "ZIP entry count exceeds the central directory size");
}

// Members are refused one by one: the archive as a whole opens and lists, and the readable member
// is still read at the end, after the refusals of its neighbours.
TEST(ZipReader, OpenMemberRefusesWhatItCannotRead) {
    FixtureZip zip;
    zip.members.push_back({.name = "ok", .content = to_bytes("fine")});
    zip.members.push_back({.name = "zipcrypto", .content = to_bytes("secret"), .flags = 0x0001});
    // Method 99 marks AES encryption in place of a compression method. This member sets no
    // encryption flag, yet encrypted() must report it, and the message has to speak of encryption
    // rather than of an unsupported method.
    zip.members.push_back({.name = "aes", .content = to_bytes("secret"), .method = 99});
    zip.members.push_back({.name = "bzip2", .content = to_bytes("data"), .method = 12});
    zip.members.push_back({.name = "deflate64", .content = to_bytes("data"), .method = 9});
    // The directory says stored while the local header says deflate. Picking either one would let
    // two readers extract different data from one archive, so the member is refused.
    zip.members.push_back(
        {.name = "local-method", .content = to_bytes("data"), .local_method = std::uint16_t{8}});
    Bytes archive = fixtures::build_zip(zip);
    auto reader = open_bytes(archive);
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_TRUE(reader->members()[1].encrypted());
    EXPECT_TRUE(reader->members()[2].encrypted());
    const std::vector<std::pair<std::size_t, std::string>> refusals = {
        {1, "ZIP member is encrypted: zipcrypto"},
        {2, "ZIP member is encrypted: aes"},
        {3, "Unsupported ZIP compression method 12: bzip2"},
        {4, "Unsupported ZIP compression method 9: deflate64"},
        {5, "ZIP local header disagrees with the central directory: local-method"},
    };
    // check_member() refuses exactly what open_member() refuses, with the same words.
    for (const auto& [index, message] : refusals) {
        auto member = reader->open_member(index);
        ASSERT_FALSE(member) << index;
        EXPECT_EQ(member.error().to_string(), message);
        auto checked = reader->check_member(index);
        ASSERT_FALSE(checked) << index;
        EXPECT_EQ(checked.error().to_string(), message);
    }
    // There are six members, so index 6 is one past the last. It must come back as an error, not
    // as an out-of-range access.
    EXPECT_FALSE(reader->open_member(6));
    EXPECT_FALSE(reader->check_member(6));
    EXPECT_TRUE(reader->check_member(0));
    EXPECT_TRUE(read_member(*reader, 0));
}

TEST(ZipReader, OpenMemberChecksTheLocalHeaderAgainstTheFile) {
    // The bytes are bent after the archive is built, so the fixture can't recompute the other
    // fields to match and exactly one place is wrong.
    const auto archive_with = [](auto&& bend) {
        FixtureZip zip;
        zip.members.push_back({.name = "first", .content = to_bytes("first data")});
        Bytes bytes = fixtures::build_zip(zip);
        bend(bytes);
        return bytes;
    };
    // The directory starts after the single member: 30 bytes of local header, 5 for "first" and 10
    // of data, so at 45. In its record the compressed size is at +20 and the local header offset
    // at +42.
    const std::size_t central = 30 + 5 + 10;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // In the local header, which starts at 0, the flags are at 6 and the extra length at 28. An
    // extra length of 0xFFFF moves the start of the data to 30 + 5 + 65,535 = 65,570, far past the
    // end of this small file.
    const std::vector<Case> cases = {
        {"local signature", archive_with([](Bytes& b) { b[0] = 'X'; }),
         "ZIP local header is missing: first"},
        {"local header offset past the file",
         archive_with([&](Bytes& b) { store_u32(b.data() + central + 42, 0x00FFFFFF); }),
         "ZIP local header lies outside the file: first"},
        {"name and extra run past the file",
         archive_with([](Bytes& b) { store_u16(b.data() + 28, 0xFFFF); }),
         "ZIP member data lies outside the file: first"},
        {"compressed size past the file",
         archive_with([&](Bytes& b) { store_u32(b.data() + central + 20, 0x00FFFFFF); }),
         "ZIP member data lies outside the file: first"},
        {"encrypted only in the local header", archive_with([](Bytes& b) { b[6] |= 1; }),
         "ZIP member is encrypted: first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = open_bytes(c.bytes);
        // Opening succeeds in all these cases because the faults show up when a member is opened
        // or checked, not when the directory is listed. A caller can't take a successful open() as
        // proof that the members are readable.
        ASSERT_TRUE(reader) << reader.error().to_string();
        auto member = reader->open_member(0);
        ASSERT_FALSE(member);
        EXPECT_EQ(member.error().to_string(), c.error);
        auto checked = reader->check_member(0);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().to_string(), c.error);
    }
}

TEST(ZipReader, MemberStreamVerifiesCrcAndSizeAtTheEnd) {
    const Bytes content = fixtures::sample_data(100'000, 5);
    const Bytes deflated = fixtures::raw_deflate(content);
    Bytes flipped_stored = content;
    // One changed bit leaves the length right, so the CRC is the check that has to catch it.
    flipped_stored[50'000] ^= 0x01;
    Bytes damaged = deflated;
    // In binary 0x07 is 111: the lowest bit marks the final block and the next two give block type
    // 3, which DEFLATE does not define.
    damaged[0] = 0x07;  // reserved block type
    struct Case {
        const char* what;
        // content supplies the CRC and the size that the directory declares, unless a case
        // overrides them; payload replaces the bytes actually written. Setting one without the
        // other is what makes the directory and the data disagree.
        FixtureMember member;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"flipped stored byte",
         {.name = "m", .content = content, .payload = flipped_stored},
         "ZIP member CRC-32 mismatch: m"},
        {"wrong CRC in the directory",
         {.name = "m", .content = content, .method = 8, .crc = 1},
         "ZIP member CRC-32 mismatch: m"},
        {"deflate stream cut short",
         {.name = "m",
          .content = content,
          .method = 8,
          .payload = Bytes(deflated.begin(), deflated.end() - 10)},
         "ZIP member data is truncated: m"},
        {"damaged deflate stream",
         {.name = "m", .content = content, .method = 8, .payload = damaged},
         "ZIP member data is damaged: m: DEFLATE data is damaged"},
        {"declared size too large (stored)",
         {.name = "m", .content = content, .size = 100'001},
         "ZIP member size mismatch: m"},
        {"declared size too large (deflate)",
         {.name = "m", .content = content, .method = 8, .size = 200'000},
         "ZIP member size mismatch: m"},
        {"declared size too small (stored)",
         {.name = "m", .content = content, .size = 10},
         "ZIP member is larger than its declared size: m"},
        {"declared size too small (deflate)",
         {.name = "m", .content = content, .method = 8, .size = 99'999},
         "ZIP member is larger than its declared size: m"},
    };
    for (const Case& c : cases) {
        for (const CodecBackend backend : kBackends) {
            SCOPED_TRACE(::testing::Message()
                         << c.what << " backend " << static_cast<int>(backend));
            FixtureZip zip;
            zip.members.push_back(c.member);
            auto reader = open_bytes(fixtures::build_zip(zip));
            ASSERT_TRUE(reader);
            auto member = reader->open_member(0, backend);
            ASSERT_TRUE(member);
            Bytes buffer(7'000);
            std::uint64_t total = 0;
            Result<std::size_t> n = 0;
            // A read has three outcomes: a positive count is data, 0 is a verified end and an
            // error stops the loop. The result is tested before it is dereferenced, and the
            // assertion after the loop fails if the stream ended with a plain 0.
            while ((n = (*member)->read(buffer)) && *n > 0)
                total += *n;
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().to_string(), c.error);
            // The error sticks.
            auto again = (*member)->read(buffer);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().to_string(), c.error);
            // A flipped stored byte is found only at the end: everything was delivered.
            if (std::string_view(c.what) == "flipped stored byte") {
                // A full total means the last bytes came from a successful read and the error from
                // a later one. Callers must therefore treat data as provisional until a read
                // returns 0.
                EXPECT_EQ(total, content.size());
            }
        }
    }
}

TEST(ZipReader, InflationBombFailsOnItsFirstReadWithoutBuffering) {
    // 64 MiB of zeros deflate to about 64 KiB; the directory claims one byte.
    const Bytes zeros(64 << 20, 0);
    FixtureZip zip;
    // The CRC is the true one for the 64 MiB of zeros, so the declared size is the one false
    // statement and the error can't come from a checksum.
    zip.members.push_back({.name = "bomb",
                           .content = {0},
                           .method = 8,
                           .payload = fixtures::raw_deflate(zeros),
                           .crc = crc32_update(0, zeros),
                           .size = 1});
    auto reader = open_bytes(fixtures::build_zip(zip));
    ASSERT_TRUE(reader);
    for (const CodecBackend backend : kBackends) {
        auto member = reader->open_member(0, backend);
        ASSERT_TRUE(member);
        // The buffer has room for 1 MiB, far more than the one declared byte. The stream must
        // notice the excess within this call and return an error, not a count of bytes beyond the
        // declared size.
        Bytes buffer(1 << 20);
        auto n = (*member)->read(buffer);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().to_string(), "ZIP member is larger than its declared size: bomb");
    }
}

TEST(ZipReader, MemberStreamsOutliveTheReaderAndShareNoPosition) {
    FixtureZip zip;
    zip.members.push_back({.name = "a", .content = fixtures::sample_data(70'000, 1), .method = 8});
    zip.members.push_back({.name = "b", .content = fixtures::sample_data(70'000, 2)});
    // Declared outside the block so that the streams live on after the reader is destroyed at its
    // closing brace. The archive bytes are a temporary too, so from then on the streams themselves
    // must keep alive whatever they read from.
    std::unique_ptr<ByteReader> a;
    std::unique_ptr<ByteReader> b;
    {
        auto reader = open_bytes(fixtures::build_zip(zip));
        ASSERT_TRUE(reader);
        a = std::move(*reader->open_member(0));
        b = std::move(*reader->open_member(1));
    }
    // Interleaved reads of two members of one file.
    Bytes out_a;
    Bytes out_b;
    Bytes buffer(1000);
    // Runs until a round in which neither stream delivers anything. The stream that finishes first
    // is read again in later rounds and has to go on returning 0. If the two shared a file
    // position, alternating reads would mix their data and the comparisons at the end would fail.
    for (bool more = true; more;) {
        more = false;
        // Raw pointers are used because the elements of a braced list are copied, which a
        // unique_ptr does not allow; a and b keep ownership.
        for (auto [reader, out] : {std::pair{a.get(), &out_a}, std::pair{b.get(), &out_b}}) {
            auto n = reader->read(buffer);
            ASSERT_TRUE(n) << n.error().to_string();
            // Just the first *n bytes belong to this read. The buffer serves both streams, so
            // anything beyond that may be left over from the other one.
            out->insert(out->end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(*n));
            more = more || *n > 0;
        }
    }
    EXPECT_EQ(out_a, zip.members[0].content);
    EXPECT_EQ(out_b, zip.members[1].content);
}

}  // namespace
}  // namespace quarn::formats
