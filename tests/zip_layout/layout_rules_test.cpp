// Every refusal of the strict layout parser and of the metadata commit: one row per
// deviation from a valid archive, each with its exact error chain. The rows together
// reach every message that a file or a commit's inputs can reach; the list at the top
// names them all and the test checks that each one was seen.
#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "zip_layout/layout_fixtures.hpp"

namespace quarn::zip_layout {
namespace {

using namespace fixtures;
using quarn::testing::build_zip;
using quarn::testing::DataDescriptor;
using quarn::testing::deflated_member;
using quarn::testing::directory_member;
using quarn::testing::extra_field;
using quarn::testing::stored_member;
using quarn::testing::to_bytes;
using quarn::testing::unicode_path_field;
using quarn::testing::write_file;
using quarn::testing::write_zip;
using quarn::testing::Zip64End;
using quarn::testing::ZipMember;

// Builds small ZIP archives that each differ from a valid one in one respect and checks the full
// error chain the parser or the metadata commit returns. rows() supplies the table; the test
// applies each row to a fresh valid_archive(), writes the result and either parses it or parses it
// and then commits with altered inputs. The first check that fails decides the message, so a row
// has to pass the checks that come before its own. listed_message() maps the errors back to
// kMessages, and the closing loops compare the messages seen with that list in both directions.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Every message of the parser and the commit.
const std::vector<std::string> kMessages = {
    // read_zip_layout
    "Not a complete ZIP archive",
    "ZIP end record is missing, or trailing data is present",
    "Split ZIP archives are not supported in reclaim mode",
    "ZIP entries span multiple disks",
    "A required ZIP64 end record is missing",
    "Split ZIP64 archives are not supported",
    "Invalid ZIP64 end-record position",
    "Invalid ZIP64 end record",
    "ZIP64 end-record length is inconsistent",
    "ZIP64 entries span multiple disks",
    "ZIP64 entry counts disagree",
    "ZIP64 directory sizes disagree",
    "ZIP64 directory offsets disagree",
    "ZIP metadata exceeds the 128 MiB reclaim limit",
    "ZIP entry count exceeds the directory size",
    "ZIP directory is displaced, signed, or followed by unsupported metadata",
    "Truncated ZIP central directory",
    "Invalid ZIP central-directory signature",
    "Truncated ZIP central record",
    "Unsupported extra data in the ZIP central directory",
    "SFX and prefixed ZIP archives cannot be reclaimed",
    "Prefixed empty ZIP archives cannot be reclaimed",
    "ZIP local headers overlap",
    // parse_central_record, decode_zip_name, find_extra_field
    "Invalid ZIP central record",
    "Patched or strongly encrypted ZIP records are not supported in reclaim mode",
    "Invalid ZIP central-record lengths",
    "Empty or NUL ZIP filename",
    "Invalid UTF-8 ZIP filename",
    "Malformed ZIP extra field",
    "Truncated ZIP extra field",
    "Duplicate ZIP extra field",
    "Invalid Unicode ZIP path extra field",
    "Invalid Unicode ZIP path",
    "ZIP Unicode path overrides are not supported in reclaim mode",
    "A required ZIP64 extra field is missing",
    "A required ZIP64 disk field is missing",
    "Directory entry contains payload or an invalid CRC: ",  // followed by the name
    // verify_local_header
    "Truncated ZIP local header",
    "Invalid ZIP local-header signature",
    "ZIP local and central flags or compression methods disagree",
    "ZIP local filename or extra data overlaps another entry",
    "ZIP local and central filenames disagree",
    "ZIP member payload overlaps another record",
    "Unsupported padding after a ZIP data descriptor",
    "ZIP data descriptor is missing or inconsistent",
    "ZIP local and central CRCs disagree",
    "Required local ZIP64 data is missing",
    "ZIP local and central member sizes disagree",
    "Unsupported padding or unreferenced data between ZIP members",
    // bounds and sums anywhere
    "Truncated ZIP metadata",
    "Truncated ZIP64 metadata",
    "ZIP offset overflow",
    // read_exact_at
    "ZIP record extends beyond the file",
    // commit_zip_metadata
    "ZIP comment is too long",
    "ZIP truncation position exceeds the source length",
    "Recovery entry does not match its preserved ZIP metadata",
    "A surviving ZIP entry crosses the truncation boundary",
    "Surviving ZIP entries are out of order",
    "ZIP metadata exceeds the reclaim limit",
    "This metadata commit would grow the archive",
    "ZIP metadata length changed unexpectedly",
};

// Messages no file and no commit input can reach, and why.
const std::set<std::string> kUnreachable = {
    // The handle's position after writing exactly the computed bytes is the new length.
    "ZIP metadata length changed unexpectedly",
};

// A stored file, a deflated file and a folder, with an archive comment. The stored
// file is large enough for the commit rows that place many survivors below the cutoff.
ZipPlan valid_archive() {
    // The offsets in the rows follow from this archive: a.txt has a 35-byte local header and 720
    // payload bytes, so b.txt starts at 755. The central records take 51, 51 and 50 bytes, which
    // makes a directory of 152 bytes.
    ZipPlan plan;
    std::string alpha;
    // 120 times 6 bytes gives 720. The rows write 719, 720 and 721 as literals, so a change to
    // this count or to the text must be carried over to them.
    for (int i = 0; i < 120; ++i)
        alpha += "alpha ";
    // The rows address members by index: 0 is stored, so its compressed size equals its size, 1 is
    // deflated, and 2 is the folder. The folder also has to stay last, because the commit rows
    // remove the last member.
    plan.members = {stored_member("a.txt", alpha),
                    deflated_member("b.txt", "bravo bravo bravo bravo"), directory_member("dir/")};
    // Must not be empty, since one row declares a comment length one below the real one, here 14
    // instead of 15.
    plan.comment = to_bytes("archive comment");
    return plan;
}

// The inputs of one reclaim step: the last member removed.
struct CommitInput {
    // Owned copies of the parsed entries, so a row can alter a parsed field or the raw record
    // without the other and make the two disagree.
    std::vector<RawEntry> survivors;
    // Where the removed member's local header starts. The last survivor has to end exactly here:
    // one byte more is refused as padding, and a cutoff at a survivor's own header is refused as
    // crossing the boundary.
    std::uint64_t cutoff = 0;
    Bytes comment;
    // Not passed to the commit. It lets a row compute a cutoff just past the end of the file.
    std::uint64_t file_length = 0;
};

// The initializers in rows() are positional, and a nullptr leaves that std::function empty, which
// the test reads as no deviation. When commit is set, the archive itself has to parse, and
// expected describes the commit's error instead of the parser's.
struct Row {
    std::string name;
    std::function<void(ZipPlan&)> archive;     // deviation in the archive, or none
    std::function<void(Bytes&)> bytes;         // deviation in the written bytes, or none
    std::function<void(CommitInput&)> commit;  // deviation in a commit's inputs, or none
    std::string expected;                      // the whole error chain
};

// Survivors whose central records add up to more than the commit accepts. Each record
// carries a 65,535-byte name, extra field and comment.
std::vector<RawEntry> oversized_survivors() {
    // A name of plain letters passes the checks for empty, NUL and folder names, so the records
    // stay valid and only their total size can be refused.
    const Bytes name(0xFFFF, 'n');
    // The 4-byte field header counts towards the block: 4 + 65,531 = 65,535, the largest value the
    // 16-bit extra length can hold.
    const Bytes extra = extra_field(0x9999, Bytes(0xFFFF - 4, 'x'));
    const Bytes comment(0xFFFF, 'c');
    // The fixed part is 46 bytes, with time and date written together as one zero u32. With the
    // three blocks of 65,535 bytes a record takes 196,651 bytes.
    Bytes record = le32(0x02014B50) + le16(20) + le16(20) + le16(0) + le16(0) + le32(0) + le32(0) +
                   le32(0) + le32(0) + le16(0xFFFF) + le16(0xFFFF) + le16(0xFFFF) + le16(0) +
                   le16(0) + le32(0) + le32(0) + name + extra + comment;
    // The division rounds down, so one more record passes the limit. For 128 MiB, 134,217,728 /
    // 196,651 gives 682, and 683 records take 134,312,633 bytes.
    const std::size_t count = kMaxDirectorySize / record.size() + 1;
    std::vector<RawEntry> survivors;
    survivors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Byte 42 of a central record is the local header offset. Offsets 0, 1, 2 and so on start
        // at 0 and ascend, as the commit demands of survivors, so the order check does not answer
        // before the size check.
        formats::store_u32(record.data() + 42, static_cast<std::uint32_t>(i));
        // Going through the parser keeps the parsed fields in step with the raw record; otherwise
        // the commit would refuse the mismatch first. value() throws should the record ever stop
        // being valid.
        survivors.push_back(parse_central_record(record).value());
    }
    return survivors;
}

// Each row is independent, because the test builds a new valid archive for it. A new row needs the
// exact chain in expected, and its outermost message has to be in kMessages or the last loop of
// the test fails.
std::vector<Row> rows() {
    using S = ZipPlan&;
    using C = CommitInput&;
    return {
        // End record.
        {"21-byte file",
         [](S s) {
             // Without members and comment only the 22-byte end record is left. The byte step then
             // removes one, leaving 21, one less than the smallest possible archive.
             s.members.clear();
             s.comment.clear();
         },
         [](Bytes& b) { b.erase(b.begin()); }, nullptr, "Not a complete ZIP archive"},
        {"one byte after the comment", [](S s) { s.trailing = {0}; }, nullptr, nullptr,
         "ZIP end record is missing, or trailing data is present"},
        {"comment length one short of the end",
         [](S s) { s.end.comment_length = static_cast<std::uint16_t>(s.comment.size() - 1); },
         nullptr, nullptr, "ZIP end record is missing, or trailing data is present"},
        {"end record on disk 1", [](S s) { s.end.disk = 1; }, nullptr, nullptr,
         "Split ZIP archives are not supported in reclaim mode"},
        {"directory starts on disk 1", [](S s) { s.end.directory_disk = 1; }, nullptr, nullptr,
         "Split ZIP archives are not supported in reclaim mode"},
        {"records on this disk differ from the total", [](S s) { s.end.records_on_disk = 2; },
         nullptr, nullptr, "ZIP entries span multiple disks"},
        {"saturated count without ZIP64 records",
         [](S s) { s.end.records_on_disk = s.end.total_records = 0xFFFF; }, nullptr, nullptr,
         "A required ZIP64 end record is missing"},
        {"saturated size without ZIP64 records", [](S s) { s.end.directory_size = 0xFFFFFFFF; },
         nullptr, nullptr, "A required ZIP64 end record is missing"},
        {"saturated offset in an end record too close to the start",
         [](S s) {
             // The empty archive puts the end record at offset 0, so there is no room before it
             // for the 20-byte ZIP64 locator that the saturated offset calls for.
             s.members.clear();
             s.comment.clear();
             s.end.directory_offset = 0xFFFFFFFF;
         },
         nullptr, nullptr, "A required ZIP64 end record is missing"},

        // ZIP64 end records.
        {"locator puts the ZIP64 end record on disk 1",
         [](S s) {
             // Force is needed in these rows: three small members require no ZIP64 records under
             // Auto, and the locator and ZIP64 overrides would then have no record to change.
             s.zip64_end = Zip64End::Force;
             s.locator.disk = 1;
         },
         nullptr, nullptr, "Split ZIP64 archives are not supported"},
        {"locator counts two disks",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // The disk number stays 0 here, so it is the total of 2 alone that is refused.
             s.locator.total_disks = 2;
         },
         nullptr, nullptr, "Split ZIP64 archives are not supported"},
        {"ZIP64 end record would run into the locator",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // Force has to be set before this call, since the offset is read from the laid-out
             // archive without testing that it exists. The ZIP64 end record is 56 bytes long and
             // ends where the locator begins, so starting one byte later makes it reach into the
             // locator.
             s.locator.zip64_end_offset = *build_zip(s).zip64_end_offset + 1;
         },
         nullptr, nullptr, "Invalid ZIP64 end-record position"},
        {"ZIP64 end-record offset overflows",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // Adding the 56 bytes of the record to this offset passes the largest 64-bit value,
             // so the sum has to be checked before it is compared with the locator's position.
             s.locator.zip64_end_offset = kMax64 - 10;
         },
         nullptr, nullptr, "ZIP offset overflow"},
        {"ZIP64 end-record signature",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             s.zip64_end_record.signature = 0x06064B51;
         },
         nullptr, nullptr, "Invalid ZIP64 end record"},
        {"ZIP64 end-record size below 44",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // The size field does not count the signature and itself, 12 bytes together. The
             // fixed record of 56 bytes therefore gives 44, and 43 is too small for it.
             s.zip64_end_record.remaining_size = 43;
         },
         nullptr, nullptr, "Invalid ZIP64 end record"},
        {"ZIP64 end-record size one too many",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // 45 passes the minimum of 44, but the record would then end at 12 + 45 = 57 bytes,
             // one byte past the start of the locator.
             s.zip64_end_record.remaining_size = 45;
         },
         nullptr, nullptr, "ZIP64 end-record length is inconsistent"},
        {"ZIP64 end-record size overflows",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // Adding the 12 uncounted bytes to this value wraps around, and the overflow is
             // reported instead of an inconsistent length.
             s.zip64_end_record.remaining_size = kMax64;
         },
         nullptr, nullptr, "ZIP offset overflow"},
        {"ZIP64 end record on disk 1",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // The classic end record still says disk 0, so this reaches the separate check on the
             // ZIP64 record.
             s.zip64_end_record.disk = 1;
         },
         nullptr, nullptr, "Split ZIP64 archives are not supported"},
        {"ZIP64 directory starts on disk 1",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             s.zip64_end_record.directory_disk = 1;
         },
         nullptr, nullptr, "Split ZIP64 archives are not supported"},
        {"ZIP64 records on this disk differ",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // The ZIP64 total stays 3, so the two counts within the ZIP64 record differ before it
             // is compared with the classic one.
             s.zip64_end_record.records_on_disk = 4;
         },
         nullptr, nullptr, "ZIP64 entries span multiple disks"},
        {"ZIP64 count differs from the classic count",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // Both counts are raised together so that they agree with each other. The classic
             // record still says 3, because Force keeps classic values that fit.
             s.zip64_end_record.records_on_disk = s.zip64_end_record.total_records = 4;
         },
         nullptr, nullptr, "ZIP64 entry counts disagree"},
        {"ZIP64 directory size differs",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // The real size is taken from a first build, 152 here, and 153 is written. The
             // classic field keeps 152, so both records state a size and they disagree.
             s.zip64_end_record.directory_size = build_zip(s).directory_size + 1;
         },
         nullptr, nullptr, "ZIP64 directory sizes disagree"},
        {"ZIP64 directory offset differs",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             s.zip64_end_record.directory_offset = build_zip(s).directory_offset + 1;
         },
         nullptr, nullptr, "ZIP64 directory offsets disagree"},

        // Where the directory lies.
        {"directory one byte above 128 MiB", [](S s) { s.end.directory_size = 134'217'729; },
         nullptr, nullptr, "ZIP metadata exceeds the 128 MiB reclaim limit"},
        {"ZIP64 directory of 1 TiB",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             // The classic values have to be saturated here. A real classic size would be compared
             // with the ZIP64 size and the row would end in a disagreement instead of at the
             // limit.
             s.saturate_classic = true;
             s.zip64_end_record.directory_size = std::uint64_t{1} << 40;
         },
         nullptr, nullptr, "ZIP metadata exceeds the 128 MiB reclaim limit"},
        {"more records than 46-byte records fit",
         [](S s) { s.end.records_on_disk = s.end.total_records = 4; }, nullptr, nullptr,
         "ZIP entry count exceeds the directory size"},
        {"digital signature between directory and end record",
         [](S s) { s.after_directory = le32(0x05054B50) + le16(0); }, nullptr, nullptr,
         "ZIP directory is displaced, signed, or followed by unsupported metadata"},
        {"directory offset one short",
         [](S s) {
             // The size is unchanged, so offset plus size ends one byte before the end record
             // instead of right at it.
             s.end.directory_offset = static_cast<std::uint32_t>(build_zip(s).directory_offset - 1);
         },
         nullptr, nullptr,
         "ZIP directory is displaced, signed, or followed by unsupported metadata"},
        {"directory end overflows",
         [](S s) {
             s.zip64_end = Zip64End::Force;
             s.saturate_classic = true;
             // The directory takes 152 bytes and only 100 are left below the 64-bit maximum, so
             // its end cannot be computed. As above, saturated classic values keep the offset
             // comparison out of the way.
             s.zip64_end_record.directory_offset = kMax64 - 100;
         },
         nullptr, nullptr, "ZIP offset overflow"},

        // Central directory.
        {"a declared record has fewer than 46 bytes left",
         [](S s) {
             // The 40 comment bytes raise the directory to 192 bytes. Four records of at least 46
             // bytes need 184, so the count check passes, and the fourth record is then found to
             // have no bytes left. Without the comment, 152 bytes would fail the count check.
             s.members[2].comment = Bytes(40, 'c');
             s.end.records_on_disk = s.end.total_records = 4;
         },
         nullptr, nullptr, "Truncated ZIP central directory"},
        {"central-directory signature", [](S s) { s.members[1].central.signature = 0x02014B51; },
         nullptr, nullptr, "Invalid ZIP central-directory signature"},
        {"comment length runs past the directory",
         [](S s) { s.members[2].central.comment_length = 10; }, nullptr, nullptr,
         "Truncated ZIP central record"},
        {"fewer records declared than the directory holds",
         [](S s) { s.end.records_on_disk = s.end.total_records = 2; }, nullptr, nullptr,
         "Unsupported extra data in the ZIP central directory"},
        {"self-extractor stub", [](S s) { s.prefix = to_bytes("MZ\x90 stub"); }, nullptr, nullptr,
         "SFX and prefixed ZIP archives cannot be reclaimed"},
        {"empty archive behind one byte",
         [](S s) {
             s.members.clear();
             s.comment.clear();
             // The directory offset is derived from the plan and moves to 1 with the prefix. The
             // empty directory thus still ends where the end record starts, and what is refused is
             // that it does not lie at 0.
             s.prefix = {0};
         },
         nullptr, nullptr, "Prefixed empty ZIP archives cannot be reclaimed"},
        {"empty archive behind one byte, directory offset still 0",
         [](S s) {
             s.members.clear();
             s.comment.clear();
             s.prefix = {0};
             // The forced offset ends the empty directory at 0 while the end record lies at 1, so
             // the position check fails before the prefix is considered.
             s.end.directory_offset = 0;
         },
         nullptr, nullptr,
         "ZIP directory is displaced, signed, or followed by unsupported metadata"},
        {"two records name one local header",
         [](S s) {
             // The builder writes b.txt's central record twice, and the declared count of 4
             // matches the directory. Two equal header offsets in a row are what fails.
             s.central_order = {0, 1, 1, 2};
         },
         nullptr, nullptr, "ZIP local headers overlap"},

        // Central records.
        {"patched data flag", [](S s) { s.members[0].flags = 0x0020; }, nullptr, nullptr,
         "Patched or strongly encrypted ZIP records are not supported in reclaim mode"},
        {"strong encryption flag", [](S s) { s.members[0].flags = 0x0041; }, nullptr, nullptr,
         "Patched or strongly encrypted ZIP records are not supported in reclaim mode"},
        {"masked directory flag", [](S s) { s.members[1].flags = 0x2000; }, nullptr, nullptr,
         "Patched or strongly encrypted ZIP records are not supported in reclaim mode"},
        {"empty name", [](S s) { s.members[0].central.name = Bytes{}; }, nullptr, nullptr,
         "Empty or NUL ZIP filename"},
        {"NUL in the name",
         [](S s) {
             s.members[0].name = Bytes{'a', 0, 'b'};
         },
         nullptr, nullptr, "Empty or NUL ZIP filename"},
        {"invalid UTF-8 name with flag bit 11",
         [](S s) {
             s.members[0].flags = 0x0800;
             // 0xFF cannot occur in UTF-8. The valid 'a' is byte 0, hence byte 1 in the expected
             // chain. Bit 11 declares the name as UTF-8, without which this check would not apply.
             s.members[0].name = Bytes{'a', 0xFF};
         },
         nullptr, nullptr, "Invalid UTF-8 ZIP filename: invalid UTF-8 sequence at byte 1"},
        {"extra block with 3 stray bytes",
         [](S s) {
             // A field header alone takes 4 bytes, so 3 bytes cannot hold even an empty field.
             s.members[0].central_extra = {1, 2, 3};
         },
         nullptr, nullptr, "Malformed ZIP extra field"},
        {"extra field longer than its block",
         [](S s) {
             // The header is complete but announces 9 data bytes, and only 3 follow in the block.
             s.members[0].central_extra = le16(0x5455) + le16(9) + Bytes{1, 2, 3};
         },
         nullptr, nullptr, "Truncated ZIP extra field"},
        {"two ZIP64 fields",
         [](S s) { s.members[0].central_extra = extra_field(1, {}) + extra_field(1, {}); }, nullptr,
         nullptr, "Duplicate ZIP extra field"},
        {"two Unicode Path fields",
         [](S s) {
             // Both fields are the same and match the name, which shows that repetition alone is
             // refused, not only contradiction.
             const Bytes field = unicode_path_field("a.txt", s.members[0].name);
             s.members[0].central_extra = field + field;
         },
         nullptr, nullptr, "Duplicate ZIP extra field"},
        {"Unicode Path field of 4 bytes",
         [](S s) {
             // The version and the CRC-32 take 5 bytes before the name starts, so 4 bytes are one
             // too few.
             s.members[0].central_extra = extra_field(0x7075, {1, 0, 0, 0});
         },
         nullptr, nullptr, "Invalid Unicode ZIP path extra field"},
        {"Unicode Path field version 2",
         [](S s) {
             s.members[0].central_extra = unicode_path_field("a.txt", s.members[0].name, 2);
         },
         nullptr, nullptr, "Invalid Unicode ZIP path extra field"},
        {"Unicode Path not UTF-8",
         [](S s) {
             // The first five bytes are version 1 and the CRC, so the name starts with 0xC0, which
             // is invalid in UTF-8. The reported position 0 counts from the start of the name, not
             // of the field.
             s.members[0].central_extra = extra_field(0x7075, Bytes{1, 0, 0, 0, 0, 0xC0, 0x80});
         },
         nullptr, nullptr, "Invalid Unicode ZIP path: invalid UTF-8 sequence at byte 0"},
        // A field written for this raw name is the name itself (see LayoutShapes); one
        // written for another raw name, naming another file, is refused.
        {"stale Unicode Path names another file",
         [](S s) {
             // The field's CRC is that of "renamed" and not of a.txt.
             s.members[0].central_extra = unicode_path_field("other.txt", to_bytes("renamed"));
         },
         nullptr, nullptr, "ZIP Unicode path overrides are not supported in reclaim mode"},
        {"saturated size without a ZIP64 field",
         [](S s) { s.members[0].central.size = 0xFFFFFFFF; }, nullptr, nullptr,
         "A required ZIP64 extra field is missing"},
        {"saturated offset without a ZIP64 field",
         [](S s) { s.members[1].central.header_offset = 0xFFFFFFFF; }, nullptr, nullptr,
         "A required ZIP64 extra field is missing"},
        {"ZIP64 field of 5 bytes",
         [](S s) {
             // A ZIP64 field holds values only for the saturated fields. With one of them
             // saturated, 8 bytes are needed and 5 are there.
             s.members[0].central.compressed_size = 0xFFFFFFFF;
             s.members[0].central_extra = extra_field(1, Bytes(5, 0));
         },
         nullptr, nullptr, "Truncated ZIP64 metadata"},
        {"ZIP64 field holds the size but not the compressed size",
         [](S s) {
             s.members[0].central.size = s.members[0].central.compressed_size = 0xFFFFFFFF;
             // The uncompressed size comes first in the field, so 720 is taken for it and nothing
             // is left for the compressed size.
             s.members[0].central_extra = extra_field(1, le64(720));
         },
         nullptr, nullptr, "Truncated ZIP64 metadata"},
        {"saturated disk start without a ZIP64 field",
         [](S s) { s.members[0].central.disk_start = 0xFFFF; }, nullptr, nullptr,
         "A required ZIP64 disk field is missing"},
        {"ZIP64 disk number of 2 bytes",
         [](S s) {
             s.members[0].central.disk_start = 0xFFFF;
             // No size or offset is saturated, so the disk number is the first value in the field.
             // It takes 4 bytes and finds 2.
             s.members[0].central_extra = extra_field(1, {0, 0});
         },
         nullptr, nullptr, "Truncated ZIP metadata"},
        {"ZIP64 disk number 1", [](S s) { s.members[0].zip64_disk = 1; }, nullptr, nullptr,
         "Split ZIP archives are not supported in reclaim mode"},
        {"disk start 1", [](S s) { s.members[0].central.disk_start = 1; }, nullptr, nullptr,
         "Split ZIP archives are not supported in reclaim mode"},
        {"folder with a CRC", [](S s) { s.members[2].crc32 = 1; }, nullptr, nullptr,
         "Directory entry contains payload or an invalid CRC: dir/"},
        {"folder with a size", [](S s) { s.members[2].size = 1; }, nullptr, nullptr,
         "Directory entry contains payload or an invalid CRC: dir/"},
        {"backslash folder with a CRC",
         [](S s) {
             // A trailing backslash counts as a folder name just as a slash does, so the rule
             // against a CRC applies here too.
             s.members[2].name = to_bytes("dir\\");
             s.members[2].crc32 = 7;
         },
         nullptr, nullptr, "Directory entry contains payload or an invalid CRC: dir\\"},

        // Local headers.
        {"last local header cut short", [](S s) { s.members[2].local_header_bytes = Bytes(10, 0); },
         nullptr, nullptr, "Truncated ZIP local header"},
        {"local-header signature", [](S s) { s.members[1].local.signature = 0x04034B51; }, nullptr,
         nullptr, "Invalid ZIP local-header signature"},
        {"local flags differ", [](S s) { s.members[0].local.flags = 0x0002; }, nullptr, nullptr,
         "ZIP local and central flags or compression methods disagree"},
        {"local method differs", [](S s) { s.members[1].local.method = 0; }, nullptr, nullptr,
         "ZIP local and central flags or compression methods disagree"},
        {"local extra length runs into the next member",
         [](S s) { s.members[0].local.extra_length = 0xFFFF; }, nullptr, nullptr,
         "ZIP local filename or extra data overlaps another entry"},
        // Found by fuzzing: a later record's offset far past the end of the file is the
        // bound of the member before it, whose local extra then runs past the end.
        {"next header offset beyond the file",
         [](S s) {
             // This offset is 1.25 GiB into a file of about one kilobyte. The name and extra data
             // of b.txt would end at 755 + 35 + 65,535 = 66,325, below that bound but past the end
             // of the file, so the overlap check passes and the read fails.
             s.members[2].central.header_offset = 0x50000000;
             s.members[1].local.extra_length = 0xFFFF;
         },
         nullptr, nullptr, "ZIP record extends beyond the file"},
        {"local name in another case", [](S s) { s.members[0].local.name = to_bytes("A.txt"); },
         nullptr, nullptr, "ZIP local and central filenames disagree"},
        {"local name shorter", [](S s) { s.members[0].local.name = to_bytes("a.tx"); }, nullptr,
         nullptr, "ZIP local and central filenames disagree"},
        {"local name is the UTF-8 of the CP437 central name",
         [](S s) {
             // Bit 11 is not set, so byte 0x81 is CP437 for the same letter that the local header
             // spells as 0xC3 0xBC. Both decode to one name, yet the raw bytes differ, and these
             // are what must agree.
             s.members[0].name = Bytes{0x81, '.', 't'};
             s.members[0].local.name = to_bytes("\xC3\xBC.t");
         },
         nullptr, nullptr, "ZIP local and central filenames disagree"},
        {"payload one byte into the next member",
         [](S s) {
             // Both headers get the same wrong value so that they agree with each other. The
             // payload would end at 35 + 721 = 756, one byte into the header of b.txt at 755.
             s.members[0].central.compressed_size = s.members[0].local.compressed_size = 721;
         },
         nullptr, nullptr, "ZIP member payload overlaps another record"},
        {"payload end overflows",
         [](S s) {
             s.members[0].central.compressed_size = 0xFFFFFFFF;
             // Only the compressed size is saturated, so this value is read as the compressed
             // size. Added to the payload's start at 35, it passes the 64-bit maximum.
             s.members[0].central_extra = extra_field(1, le64(kMax64));
         },
         nullptr, nullptr, "ZIP offset overflow"},
        {"16-byte descriptor and 9 bytes of padding (gap 25)",
         [](S s) {
             s.members[0].descriptor = DataDescriptor::Signed16;
             // The longest descriptor has 24 bytes, so a gap of 16 + 9 = 25 cannot be a descriptor
             // alone and is reported as padding.
             s.members[0].slack = Bytes(9, 0);
         },
         nullptr, nullptr, "Unsupported padding after a ZIP data descriptor"},
        {"descriptor flag without a descriptor",
         [](S s) {
             s.members[0].descriptor = DataDescriptor::Signed16;
             // The form above sets flag bit 3 in the headers, while the empty replacement writes
             // no descriptor, so the gap after the payload is 0.
             s.members[0].descriptor_bytes = Bytes{};
         },
         nullptr, nullptr, "ZIP data descriptor is missing or inconsistent"},
        {"12-byte descriptor and one byte of padding (gap 13)",
         [](S s) {
             // A gap of 13 is below the 24-byte maximum but equals none of the descriptor lengths
             // 12, 16, 20 and 24, so the message differs from that of the padding row.
             s.members[1].descriptor = DataDescriptor::Unsigned12;
             s.members[1].slack = {0};
         },
         nullptr, nullptr, "ZIP data descriptor is missing or inconsistent"},
        {"descriptor with another CRC",
         [](S s) {
             ZipMember& m = s.members[1];
             m.descriptor = DataDescriptor::Signed16;
             // Signature, length and both sizes are right, which leaves the CRC as the one value
             // that can fail.
             m.descriptor_bytes = le32(0x08074B50) + le32(m.crc32 + 1) +
                                  le32(static_cast<std::uint32_t>(m.data.size())) +
                                  le32(static_cast<std::uint32_t>(m.size));
         },
         nullptr, nullptr, "ZIP data descriptor is missing or inconsistent"},
        {"16-byte descriptor with another signature",
         [](S s) {
             ZipMember& m = s.members[1];
             m.descriptor = DataDescriptor::Signed16;
             m.descriptor_bytes = le32(0x08074B51) + le32(m.crc32) +
                                  le32(static_cast<std::uint32_t>(m.data.size())) +
                                  le32(static_cast<std::uint32_t>(m.size));
         },
         nullptr, nullptr, "ZIP data descriptor is missing or inconsistent"},
        {"local CRC differs", [](S s) { s.members[0].local.crc32 = 0; }, nullptr, nullptr,
         "ZIP local and central CRCs disagree"},
        {"saturated local size without a local ZIP64 field",
         [](S s) { s.members[0].local.size = 0xFFFFFFFF; }, nullptr, nullptr,
         "Required local ZIP64 data is missing"},
        {"local ZIP64 field lacks the compressed size",
         [](S s) {
             s.members[0].local.size = s.members[0].local.compressed_size = 0xFFFFFFFF;
             // As in the central record, the size comes first, so these 8 bytes are used up before
             // the compressed size is read.
             s.members[0].local_extra = extra_field(1, le64(720));
         },
         nullptr, nullptr, "Truncated ZIP64 metadata"},
        {"malformed local extra block",
         [](S s) {
             // No local size is saturated, so nothing has to be looked up in the block, and it is
             // still refused for its structure.
             s.members[0].local_extra = {1, 2, 3};
         },
         nullptr, nullptr, "Malformed ZIP extra field"},
        {"local size differs", [](S s) { s.members[0].local.size = 719; }, nullptr, nullptr,
         "ZIP local and central member sizes disagree"},
        {"local ZIP64 size differs",
         [](S s) {
             s.members[0].local.size = 0xFFFFFFFF;
             // The 32-bit field is saturated, so the size comes from here. It is 721 against 720
             // in the central record.
             s.members[0].local_extra = extra_field(1, le64(721));
         },
         nullptr, nullptr, "ZIP local and central member sizes disagree"},
        {"one byte of slack after a member", [](S s) { s.members[0].slack = {0}; }, nullptr,
         nullptr, "Unsupported padding or unreferenced data between ZIP members"},
        {"archive extra data record before the directory",
         [](S s) { s.before_directory = le32(0x08064B50) + le32(0); }, nullptr, nullptr,
         "Unsupported padding or unreferenced data between ZIP members"},

        // Commit inputs: the file stays untouched whenever one is refused.
        {"comment of 65,536 bytes", nullptr, nullptr, [](C c) { c.comment = Bytes(65'536, 'c'); },
         "ZIP comment is too long"},
        {"cutoff past the end of the file", nullptr, nullptr,
         [](C c) { c.cutoff = c.file_length + 1; },
         "ZIP truncation position exceeds the source length"},
        {"raw record cut to 45 bytes", nullptr, nullptr,
         [](C c) { c.survivors[1].raw_central.resize(45); }, "Invalid ZIP central record"},
        {"raw record with a byte more", nullptr, nullptr,
         [](C c) { c.survivors[1].raw_central.push_back(0); },
         "Invalid ZIP central-record lengths"},
        {"stored CRC altered, raw record not", nullptr, nullptr,
         [](C c) { c.survivors[0].crc32 ^= 1; },
         "Recovery entry does not match its preserved ZIP metadata"},
        {"stored name altered, raw record not", nullptr, nullptr,
         [](C c) { c.survivors[1].name = "b.txt2"; },
         "Recovery entry does not match its preserved ZIP metadata"},
        {"raw record's attributes altered, stored ones not", nullptr, nullptr,
         [](C c) { c.survivors[1].raw_central[40] ^= 1; },
         "Recovery entry does not match its preserved ZIP metadata"},
        {"cutoff at the last survivor's header", nullptr, nullptr,
         [](C c) { c.cutoff = c.survivors.back().header_offset; },
         "A surviving ZIP entry crosses the truncation boundary"},
        {"survivors in reverse order", nullptr, nullptr,
         [](C c) { std::swap(c.survivors[0], c.survivors[1]); },
         "Surviving ZIP entries are out of order"},
        {"first survivor not at offset 0", nullptr, nullptr,
         [](C c) { c.survivors.erase(c.survivors.begin()); },
         "Surviving ZIP entries are out of order"},
        {"survivors' records above 128 MiB", nullptr, nullptr,
         [](C c) {
             c.survivors = oversized_survivors();
             // The survivors' offsets run from 0 to 682, so a cutoff of 683 lies above them all.
             // It must also stay within the file, which the 720 bytes of a.txt ensure; in a
             // shorter file the cutoff check would answer first.
             c.cutoff = c.survivors.size();
         },
         "ZIP metadata exceeds the reclaim limit"},
        {"comment longer than the bytes removed", nullptr, nullptr,
         [](C c) { c.comment = Bytes(65'535, 'c'); },
         "This metadata commit would grow the archive"},
        {"cutoff one byte past the last survivor", nullptr, nullptr, [](C c) { ++c.cutoff; },
         "Unsupported padding or unreferenced data between ZIP members"},
        {"cutoff one byte past a survivor with a data descriptor",
         [](S s) { s.members[1].descriptor = DataDescriptor::Signed16; }, nullptr,
         [](C c) { ++c.cutoff; }, "ZIP data descriptor is missing or inconsistent"},
        {"no survivors but a cutoff above 0", nullptr, nullptr, [](C c) { c.survivors.clear(); },
         "Unsupported padding or unreferenced data between ZIP members"},
    };
}

// The message a result's outermost error names, from the list above.
std::string listed_message(const Error& error) {
    // A listed message ending in ": " is matched as a prefix, as for "Directory entry contains
    // payload or an invalid CRC: dir/", where the name is part of the message. A cause further
    // down the chain, such as the position of a bad UTF-8 byte, is not in outermost(), so those
    // messages match whole.
    for (const std::string& message : kMessages)
        if (error.outermost() == message ||
            (message.ends_with(": ") && error.outermost().starts_with(message)))
            return message;
    // No listed message starts with this word, so the test can recognise a missing entry by it and
    // print the text that has to be added.
    return "unlisted: " + error.outermost();
}

// Parser rows end after the parse. Commit rows go on to open the file exclusively, commit with
// altered inputs and compare the file with what was written. Messages are collected across all
// rows, so the coverage check at the end has meaning only after the whole loop has run.
TEST(LayoutRules, EachDeviationFromAValidArchiveFailsWithItsMessage) {
    TempDir dir;
    const fs::path path = dir / "archive.zip";
    {
        // The unmodified archive has to parse first. Otherwise the rows could fail for a reason
        // they share instead of for their own deviation.
        const auto valid = parse_plan(dir, valid_archive());
        ASSERT_TRUE(valid) << outcome(valid);
        ASSERT_EQ(names_of(*valid), (std::vector<std::string>{"a.txt", "b.txt", "dir/"}));
    }

    std::set<std::string> seen;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // A fresh plan for each row keeps one row's deviation from reaching the next.
        ZipPlan plan = valid_archive();
        if (row.archive) row.archive(plan);
        // The archive is built in memory so that a row can still change its bytes, and so that
        // there is a copy to compare with the file after a refused commit.
        Bytes bytes = quarn::testing::zip_bytes(plan);
        if (row.bytes) row.bytes(bytes);
        write_file(path, bytes);

        // For these rows the parse itself is the tested step. A deviation that is accepted gives
        // "ok" and fails here, and its message is also missing from the coverage check.
        if (!row.commit) {
            const auto layout = parse_path(path);
            EXPECT_EQ(outcome(layout), row.expected);
            if (!layout) seen.insert(listed_message(layout.error()));
            continue;
        }
        // Declared inside the loop body, so the handle is gone before the next row writes to the
        // same path.
        platform::File file = platform::File::open_exclusive(path).value();
        const auto layout = read_zip_layout(file);
        // A commit row has to start from an archive the parser accepts. ASSERT leaves the whole
        // test, so the later rows do not run after a failure here.
        ASSERT_TRUE(layout) << outcome(layout);
        CommitInput input;
        // Needs at least one entry for end() - 1 to be valid; the commit rows keep all three
        // members, so a.txt and b.txt survive.
        input.survivors.assign(layout->entries.begin(), layout->entries.end() - 1);
        input.cutoff = layout->entries.back().header_offset;
        input.comment = layout->comment;
        input.file_length = layout->file_length;
        // Runs last, so the row changes inputs that would otherwise form a valid commit, and the
        // file on disk is left alone.
        row.commit(input);
        const auto status = commit_zip_metadata(file, input.survivors, input.cutoff, input.comment);
        EXPECT_EQ(outcome(status), row.expected);
        // Read through the handle still held, and checked even when the message is wrong, so a
        // commit that writes before it refuses is noticed.
        EXPECT_EQ(file_bytes(file), bytes) << "a refused commit changed the file";
        if (!status) seen.insert(listed_message(status.error()));
    }

    for (const std::string& message : kMessages) {
        if (kUnreachable.count(message) != 0) continue;
        // The set holds a message at most once, so 1 means reached by at least one row, however
        // many rows share it.
        EXPECT_EQ(seen.count(message), 1u) << "no row reaches \"" << message << "\"";
    }
    // The opposite direction: a message that a row produced but kMessages lacks fails here, which
    // keeps the list complete.
    for (const std::string& message : seen)
        EXPECT_FALSE(message.starts_with("unlisted")) << message;
}

}  // namespace
}  // namespace quarn::zip_layout
