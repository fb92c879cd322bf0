// Archives the strict parser accepts: every shape a regular writer produces, at the
// edges of each rule, and the values it hands on.
#include <algorithm>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "formats/zip_names.hpp"
#include "zip_layout/layout_fixtures.hpp"

namespace quarn::zip_layout {
namespace {

using namespace fixtures;
using quarn::testing::build_zip;
using quarn::testing::DataDescriptor;
using quarn::testing::deflated_member;
using quarn::testing::directory_member;
using quarn::testing::extra_field;
using quarn::testing::have_program;
using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::stored_member;
using quarn::testing::to_bytes;
using quarn::testing::unicode_path_field;
using quarn::testing::write_file;
using quarn::testing::write_zip;
using quarn::testing::Zip64End;
using quarn::testing::Zip64Mode;
using quarn::testing::ZipMember;

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

ZipPlan three_members() {
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"),
                    deflated_member("b.txt", "bravo bravo bravo bravo"), directory_member("dir/")};
    return plan;
}

TEST(LayoutShapes, EmptyArchiveIsOneEndRecord) {
    TempDir dir;
    const ZipPlan empty;
    ASSERT_EQ(quarn::testing::zip_bytes(empty).size(), 22u);
    const auto layout = parse_plan(dir, empty);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_TRUE(layout->entries.empty());
    EXPECT_TRUE(layout->comment.empty());
    EXPECT_EQ(layout->directory_offset, 0u);
    EXPECT_EQ(layout->file_length, 22u);

    // The same with the ZIP64 pair in front of the end record.
    ZipPlan zip64 = empty;
    zip64.zip64_end = Zip64End::Force;
    zip64.comment = to_bytes("kept");
    const auto with_pair = parse_plan(dir, zip64);
    ASSERT_TRUE(with_pair) << outcome(with_pair);
    EXPECT_EQ(with_pair->file_length, 22u + 76u + 4u);
    EXPECT_EQ(with_pair->comment, to_bytes("kept"));
}

TEST(LayoutShapes, EntriesCarryTheirCentralRecords) {
    TempDir dir;
    ZipPlan plan = three_members();
    plan.members[0].external_attr = 0x81ED0000;
    plan.members[1].flags = 0x0002;  // deflate option bits are kept as they are
    plan.members[1].comment = to_bytes("member comment");
    plan.comment = to_bytes("archive comment");
    const auto built = build_zip(plan);
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);

    ASSERT_EQ(layout->entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const RawEntry& entry = layout->entries[i];
        const ZipMember& member = plan.members[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.name, std::string(member.name.begin(), member.name.end()));
        EXPECT_EQ(entry.header_offset, built.header_offsets[i]);
        EXPECT_EQ(entry.compressed_size, member.data.size());
        EXPECT_EQ(entry.size, member.size);
        EXPECT_EQ(entry.crc32, member.crc32);
        EXPECT_EQ(entry.flags, member.flags);
        EXPECT_EQ(entry.method, member.method);
        EXPECT_EQ(entry.is_dir, i == 2);
        EXPECT_EQ(entry.external_attr, member.external_attr);
        EXPECT_EQ(entry.raw_central, built.central_records[i]);
        EXPECT_EQ(parse_central_record(entry.raw_central).value(), entry);
    }
    EXPECT_EQ(layout->comment, plan.comment);
    EXPECT_EQ(layout->directory_offset, built.directory_offset);
    EXPECT_EQ(layout->file_length, built.length);
}

TEST(LayoutShapes, CommentHoldingTheEndSignature) {
    TempDir dir;
    // A signature inside the comment whose comment length does not reach the end of the
    // file is never skipped for the record behind it: other readers take the last
    // signature, so the file is refused as ambiguous (reader_agreement_test.cpp).
    ZipPlan plan = three_members();
    Bytes fake;
    formats::put_u32(fake, 0x06054B50);
    fake.resize(fake.size() + 16, 0);
    formats::put_u16(fake, 999);
    plan.comment = to_bytes("before ");
    plan.comment.insert(plan.comment.end(), fake.begin(), fake.end());
    plan.comment.insert(plan.comment.end(), {'a', 'f', 't', 'e', 'r'});
    EXPECT_EQ(outcome(parse_plan(dir, plan)),
              "ZIP archive is damaged or ambiguous: its end record declares a comment longer "
              "than the bytes that follow it");
    // Signature bytes that do not make a whole record (fewer than 22 bytes from the end)
    // are no end record.
    plan.comment = to_bytes("PK\x05\x06 in the text");
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_EQ(layout->comment, plan.comment);
    EXPECT_EQ(layout->entries.size(), 3u);

    // One whose comment length does reach the end is the last such signature, so it is
    // taken as the end record, and its empty directory does not lie where it says.
    ZipPlan reaching = three_members();
    Bytes record;
    formats::put_u32(record, 0x06054B50);
    record.resize(record.size() + 16, 0);
    formats::put_u16(record, 3);
    reaching.comment = to_bytes("x");
    reaching.comment.insert(reaching.comment.end(), record.begin(), record.end());
    reaching.comment.insert(reaching.comment.end(), {'e', 'n', 'd'});
    EXPECT_EQ(outcome(parse_plan(dir, reaching)),
              "ZIP directory is displaced, signed, or followed by unsupported metadata");
}

TEST(LayoutShapes, DirectoryOrderDoesNotMatterEntriesComeInFileOrder) {
    TempDir dir;
    ZipPlan plan = three_members();
    plan.central_order = {2, 0, 1};
    const auto built = build_zip(plan);
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_EQ(names_of(*layout), (std::vector<std::string>{"a.txt", "b.txt", "dir/"}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(layout->entries[i].header_offset, built.header_offsets[i]);
    EXPECT_EQ(layout->entries[0].raw_central, built.central_records[1]);
}

TEST(LayoutShapes, EveryDataDescriptorForm) {
    TempDir dir;
    for (const DataDescriptor form : {DataDescriptor::Unsigned12, DataDescriptor::Signed16,
                                      DataDescriptor::Unsigned20, DataDescriptor::Signed24}) {
        SCOPED_TRACE(static_cast<int>(form));
        ZipPlan plan = three_members();
        for (ZipMember& member : plan.members)
            member.descriptor = form;
        const auto layout = parse_plan(dir, plan);
        ASSERT_TRUE(layout) << outcome(layout);
        EXPECT_EQ(layout->entries[1].flags, 0x0008);
        EXPECT_EQ(layout->entries[1].compressed_size, plan.members[1].data.size());
    }
    // A descriptor whose CRC happens to equal its own signature is still recognised.
    ZipPlan plan = three_members();
    plan.members[0].crc32 = 0x08074B50;
    for (const DataDescriptor form : {DataDescriptor::Unsigned12, DataDescriptor::Signed16}) {
        plan.members[0].descriptor = form;
        EXPECT_EQ(outcome(parse_plan(dir, plan)), "ok");
    }
}

TEST(LayoutShapes, MembersAbove4GiBNeedWideDescriptors) {
    TempDir dir;
    // The payload is a hole: the parser never reads it.
    const auto big = [](DataDescriptor form) {
        ZipPlan plan;
        ZipMember member = stored_member("big.bin", "");
        member.hole = kFourGiB + 10;
        member.size = member.hole;
        member.crc32 = 0x12345678;
        member.descriptor = form;
        plan.members = {member, stored_member("after.txt", "behind 4 GiB")};
        return plan;
    };
    for (const DataDescriptor form : {DataDescriptor::Unsigned12, DataDescriptor::Signed16})
        EXPECT_EQ(outcome(parse_plan(dir, big(form))),
                  "ZIP data descriptor is missing or inconsistent");
    for (const DataDescriptor form :
         {DataDescriptor::None, DataDescriptor::Unsigned20, DataDescriptor::Signed24}) {
        const auto layout = parse_plan(dir, big(form));
        ASSERT_TRUE(layout) << outcome(layout);
        EXPECT_EQ(layout->entries[0].size, kFourGiB + 10);
        EXPECT_GT(layout->entries[1].header_offset, kFourGiB);
        EXPECT_GT(layout->directory_offset, kFourGiB);
    }
}

// Local records of small members are read in windows of many members, those of large
// members one by one. Either way, and for a fault beyond the first window, the parser
// and the commit give the same verdict as for any single record.
TEST(LayoutShapes, LocalRecordsOfSmallAndLargeMembersGiveTheSameVerdicts) {
    TempDir dir;
    struct Fault {
        const char* what;
        std::function<void(ZipMember&)> apply;
        const char* expected;
    };
    const std::vector<Fault> faults = {
        {"none", [](ZipMember&) {}, "ok"},
        {"another local name", [](ZipMember& m) { m.local.name = to_bytes("f9999.bin"); },
         "ZIP local and central filenames disagree"},
        {"another local CRC", [](ZipMember& m) { m.local.crc32 = m.crc32 ^ 1; },
         "ZIP local and central CRCs disagree"},
        {"an inconsistent data descriptor",
         [](ZipMember& m) {
             m.descriptor = DataDescriptor::Signed16;
             m.descriptor_bytes = Bytes(16, 0);
         },
         "ZIP data descriptor is missing or inconsistent"},
        {"a byte after the member", [](ZipMember& m) { m.slack = {0}; },
         "Unsupported padding or unreferenced data between ZIP members"},
    };
    // Members of 100 bytes all lie in one window; 400 members of 1,500 bytes fill two
    // windows and a bit, the faulty one in the second; members of 100 KiB are read one
    // by one.
    struct Shape {
        std::size_t size;
        int count;
        int faulty;
    };
    for (const Shape shape :
         {Shape{100, 300, 200}, Shape{1500, 400, 250}, Shape{100 * 1024, 40, 29}}) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(::testing::Message() << shape.count << " members of " << shape.size
                                              << " bytes, " << fault.what);
            ZipPlan plan;
            for (int i = 0; i < shape.count; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "f%04d.bin", i);
                plan.members.push_back(
                    stored_member(name, std::string(shape.size, static_cast<char>('a' + i % 26))));
            }
            fault.apply(plan.members[static_cast<std::size_t>(shape.faulty)]);
            const auto layout = parse_plan(dir, plan);
            EXPECT_EQ(outcome(layout), fault.expected);
            if (!layout) continue;
            // The commit checks the survivors' records again, through the same reader.
            platform::File file = platform::File::open_exclusive(dir / "plan.zip").value();
            const std::span<const RawEntry> survivors(layout->entries.data(),
                                                      layout->entries.size() - 1);
            EXPECT_EQ(outcome(commit_zip_metadata(
                          file, survivors, layout->entries.back().header_offset, layout->comment)),
                      "ok");
        }
    }
}

// The reader hands out views into its window or its last record. Whatever the order
// of the reads and wherever a record lies against the window's end, each view holds
// exactly the file's bytes.
TEST(LayoutShapes, LocalRecordReaderGivesTheFileBytesInAnyOrder) {
    TempDir dir;
    ZipPlan plan;
    // 600 members of 1,000 bytes: dense enough for windows, more than one window long.
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.bin", i);
        std::string data(1000, '\0');
        for (std::size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<char>(k * 7 + static_cast<std::size_t>(i));
        plan.members.push_back(stored_member(name, data));
    }
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    const Bytes bytes = file_bytes(dir / "plan.zip");
    const platform::File file = platform::File::open_read(dir / "plan.zip").value();
    LocalRecordReader reader(file, layout->entries, layout->directory_offset);
    const auto expect_bytes = [&](std::uint64_t offset, std::uint64_t length) {
        SCOPED_TRACE(::testing::Message() << length << " bytes at " << offset);
        const auto got = reader.read(offset, length);
        ASSERT_TRUE(got) << outcome(got);
        const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        EXPECT_TRUE(std::ranges::equal(*got, std::span(start, static_cast<std::size_t>(length))));
    };
    const auto& entries = layout->entries;
    // Forward, as the parser reads; then back to front; then the first window again.
    for (const RawEntry& entry : entries)
        expect_bytes(entry.header_offset, 144);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        expect_bytes(entry->header_offset, 60);
    expect_bytes(entries.front().header_offset, 30);
    // Reads reaching past the end of the 256 KiB window that starts at the first member,
    // and ending exactly there. Near the directory, members are too few for a window and
    // records are read one by one.
    constexpr std::uint64_t kWindow = 256 * 1024;
    expect_bytes(kWindow - 20, 40);
    expect_bytes(kWindow - 40, 40);
    // The last bytes before the directory, and a read past the file's end.
    expect_bytes(layout->directory_offset - 50, 50);
    EXPECT_EQ(outcome(reader.read(bytes.size() - 10, 20)), "ZIP record extends beyond the file");
}

// A directory of many records is read in pieces; records that cross a piece's end
// arrive whole, and a fault in a late piece is still found.
TEST(LayoutShapes, LongDirectoryReadInPieces) {
    TempDir dir;
    ZipPlan plan;
    // 3,000 records of about 150 bytes: a directory of more than 400 KiB.
    for (int i = 0; i < 3000; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "%s%05d.txt", std::string(95, 'n').c_str(), i);
        plan.members.push_back(stored_member(name, "x"));
    }
    const auto built = build_zip(plan);
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    ASSERT_EQ(layout->entries.size(), built.central_records.size());
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        ASSERT_EQ(layout->entries[i].raw_central, built.central_records[i]) << i;
        ASSERT_EQ(layout->entries[i].header_offset, built.header_offsets[i]) << i;
    }
    plan.members[2900].flags = 0x0020;  // patched data, refused from its central record
    EXPECT_EQ(outcome(parse_plan(dir, plan)),
              "Patched or strongly encrypted ZIP records are not supported in reclaim mode");
}

TEST(LayoutShapes, Zip64RecordsWhereverAWriterPutsThem) {
    TempDir dir;
    // A locator in front of an end record whose fields are not saturated is followed.
    ZipPlan plan = three_members();
    plan.zip64_end = Zip64End::Force;
    EXPECT_EQ(outcome(parse_plan(dir, plan)), "ok");
    plan.saturate_classic = true;
    EXPECT_EQ(outcome(parse_plan(dir, plan)), "ok");
    plan.zip64_end_record.extensible_data = Bytes(12, 0xEE);
    EXPECT_EQ(outcome(parse_plan(dir, plan)), "ok");

    // ZIP64 fields for every member, as Python's force_zip64 and streaming writers do.
    ZipPlan forced = three_members();
    for (ZipMember& member : forced.members)
        member.zip64 = Zip64Mode::Force;
    forced.members[1].descriptor = DataDescriptor::Signed24;
    forced.members[2].zip64_disk = 0;
    const auto layout = parse_plan(dir, forced);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_EQ(layout->entries[1].header_offset, build_zip(forced).header_offsets[1]);
    EXPECT_EQ(layout->entries[0].size, 5u);
}

// Local extra fields of any length: the parser reads the usual lengths together with
// the header, a longer one separately, and checks both the same way.
TEST(LayoutShapes, LocalExtraFieldsOfAnyLength) {
    TempDir dir;
    for (const std::size_t length : {std::size_t{0}, std::size_t{60}, std::size_t{96},
                                     std::size_t{97}, std::size_t{300}, std::size_t{65'000}}) {
        SCOPED_TRACE(length);
        ZipPlan plan = three_members();
        if (length > 0) plan.members[1].local_extra = extra_field(0x9999, Bytes(length - 4, 'x'));
        const auto layout = parse_plan(dir, plan);
        ASSERT_TRUE(layout) << outcome(layout);
        EXPECT_EQ(layout->entries.size(), 3u);

        // The local ZIP64 size after the long field is still compared with the central one.
        plan.members[1].local.size = 0xFFFFFFFF;
        plan.members[1].local_extra = extra_field(0x9999, Bytes(length, 'x'));
        const Bytes wrong_size = extra_field(1, le64(plan.members[1].size + 1));
        plan.members[1].local_extra.insert(plan.members[1].local_extra.end(), wrong_size.begin(),
                                           wrong_size.end());
        EXPECT_EQ(outcome(parse_plan(dir, plan)), "ZIP local and central member sizes disagree");
    }
}

TEST(LayoutShapes, FolderStoredAsAnEmptyDeflateStream) {
    TempDir dir;
    ZipPlan plan = three_members();
    ZipMember& folder = plan.members[2];
    folder.method = 8;
    folder.data = {0x03, 0x00};
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_TRUE(layout->entries[2].is_dir);
    EXPECT_EQ(layout->entries[2].compressed_size, 2u);

    folder.size = 1;
    EXPECT_EQ(outcome(parse_plan(dir, plan)),
              "Directory entry contains payload or an invalid CRC: dir/");
}

TEST(LayoutShapes, NamesInCodePage437AndUtf8) {
    TempDir dir;
    ZipPlan plan = three_members();
    plan.members[0].name = {0x81, 0x82};
    plan.members[1].name = to_bytes("\xC3\xBC.txt");  // flag bit 11: UTF-8 as stored
    plan.members[1].flags = 0x0800;
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_EQ(layout->entries[0].name, "\xC3\xBC\xC3\xA9");  // "üé"
    EXPECT_EQ(layout->entries[1].name, "\xC3\xBC.txt");
}

TEST(LayoutShapes, CodePage437AgreesWithPython) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    Bytes high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.push_back(static_cast<std::uint8_t>(b));
    const auto python = run_command(
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128, 256))"
        ".decode('cp437').encode('utf-8'))\"");
    ASSERT_EQ(python.status, 0);
    // Written on MS-DOS (host 0), so no rule but code page 437 applies.
    EXPECT_EQ(formats::decode_zip_name({high, 0, 0x0014, {}}).value(), python.output);
}

TEST(LayoutShapes, UnicodePathRepeatingTheName) {
    TempDir dir;
    ZipPlan plan = three_members();
    plan.members[0].central_extra = unicode_path_field("a.txt", plan.members[0].name);
    // A CP437 name whose Unicode Path gives the same text.
    plan.members[1].name = {0x81, '.', 't', 'x', 't'};
    plan.members[1].central_extra = unicode_path_field("\xC3\xBC.txt", plan.members[1].name);
    plan.members[1].local_extra = unicode_path_field("other", plan.members[1].name);
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_EQ(layout->entries[1].name, "\xC3\xBC.txt");
}

// Names decode as the ZIP reader decodes them, so listing, reclaim and its journal
// agree: a Unicode Path field written for the raw name is the name; a name written on
// Unix (Info-ZIP zip stores UTF-8 without flag bit 11) is UTF-8 when its bytes are.
TEST(LayoutShapes, NamesFromUnicodePathAndUnixHosts) {
    TempDir dir;
    ZipPlan plan = three_members();
    plan.members[0].name = {'a', 0x81, '.', 't', 'x', 't'};
    plan.members[0].central_extra =
        unicode_path_field("\xE6\x97\xA5.txt", plan.members[0].name);  // "日.txt"
    plan.members[0].central.version_made_by = 0x0014;                  // MS-DOS
    plan.members[1].name = to_bytes("\u00dcbersicht.txt");
    plan.members[1].version_made_by = 0x031E;  // Unix
    // A stale field (written for another raw name) is ignored; its text is the name
    // anyway, so reclaim accepts it.
    plan.members[2].name = to_bytes("\xC3\xBC/");
    plan.members[2].central_extra = unicode_path_field("\xC3\xBC/", to_bytes("u/"));
    const auto layout = parse_plan(dir, plan);
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_EQ(layout->entries[0].name, "\xE6\x97\xA5.txt");
    EXPECT_EQ(layout->entries[1].name, "\u00dcbersicht.txt");
    EXPECT_EQ(layout->entries[2].name, "\xC3\xBC/");

    // The same bytes written on MS-DOS are code page 437.
    plan.members[1].version_made_by = 0x0014;
    const auto dos = parse_plan(dir, plan);
    ASSERT_TRUE(dos) << outcome(dos);
    EXPECT_EQ(dos->entries[1].name, "\u251C\u00A3bersicht.txt");  // "├£bersicht.txt"
}

TEST(LayoutShapes, DirectorySizeLimitIs128MiBInclusive) {
    TempDir dir;
    // The declared size is checked before anything is read, so a record that claims
    // exactly the limit passes that rule and fails on the next one.
    ZipPlan plan;
    plan.end.directory_size = 134'217'728;
    EXPECT_EQ(outcome(parse_plan(dir, plan)),
              "ZIP directory is displaced, signed, or followed by unsupported metadata");
    plan.end.directory_size = 134'217'729;
    EXPECT_EQ(outcome(parse_plan(dir, plan)), "ZIP metadata exceeds the 128 MiB reclaim limit");
}

TEST(LayoutPieces, ReadExactAt) {
    TempDir dir;
    write_file(dir / "f", "0123456789");
    const auto file = platform::File::open_read(dir / "f").value();
    EXPECT_EQ(read_exact_at(file, 6, 4).value(), to_bytes("6789"));
    EXPECT_EQ(read_exact_at(file, 10, 0).value(), Bytes{});
    // A short read is no system error: the message stands alone.
    const auto short_read = read_exact_at(file, 7, 4);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().to_string(), "ZIP record extends beyond the file");
    EXPECT_EQ(outcome(read_exact_at(file, 8, std::uint64_t{1} << 40)),
              "ZIP record extends beyond the file");
    EXPECT_EQ(outcome(read_exact_at(file, ~std::uint64_t{0}, 2)),
              "ZIP record extends beyond the file");
}

TEST(LayoutPieces, ExtraFieldBlocksAreWalkedWhole) {
    const Bytes block = extra_field(0x5455, {1, 2, 3}) + extra_field(0x0001, {9});
    auto found = find_extra_field(block, 0x0001).value();
    ASSERT_TRUE(found);
    EXPECT_EQ(Bytes(found->begin(), found->end()), Bytes{9});
    EXPECT_FALSE(find_extra_field(block, 0x7075).value());
    EXPECT_FALSE(find_extra_field({}, 0x0001).value());
    // A broken field after the wanted one still fails the lookup.
    Bytes broken = block;
    broken.push_back(0);
    EXPECT_EQ(outcome(find_extra_field(broken, 0x5455)), "Malformed ZIP extra field");
}

TEST(LayoutPieces, CentralRecordShorterThanItsFixedPart) {
    const Bytes record = build_zip(three_members()).central_records[0];
    EXPECT_EQ(outcome(parse_central_record(std::span(record).first(45))),
              "Invalid ZIP central record");
    EXPECT_EQ(outcome(parse_central_record({})), "Invalid ZIP central record");
}

}  // namespace
}  // namespace quarn::zip_layout
