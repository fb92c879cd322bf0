// The one set of ZIP record definitions: each decoder against the test suite's own
// byte-exact builder, field by field with a distinct value in every field, and the end
// records written for new and rewritten archives on both sides of the ZIP64 limits.
#include <gtest/gtest.h>

#include "formats/zip_records.hpp"
#include "support/zip_builder.hpp"

namespace quarn::formats::zip {
namespace {

using testing::Bytes;

// Distinct values for the fields a local header and a central record share, from `base`
// on, written through the builder's overrides of either record.
template <typename Overrides>
void set_member_fields(Overrides& o, std::uint16_t base) {
    // The two-byte fields count up from `base`, and the four-byte ones also carry a different top
    // digit: with 0x0A00, `flags` is 0x0A01 and `crc32` is 0x10000A05. A decoder that swaps two
    // fields, or reads one at a shifted offset or too narrow, then gets a value that fails its
    // comparison. `base` must leave room for the + 4 in 16 bits.
    o.version_needed = base;
    o.flags = base + 1;
    o.method = base + 2;
    o.mod_time = base + 3;
    o.mod_date = base + 4;
    o.crc32 = base + 0x10000005u;
    o.compressed_size = base + 0x20000006u;
    o.size = base + 0x30000007u;
}

// Repeats the offsets of `set_member_fields`, so a change to one must be made in the other. Taking
// the shared `MemberFields` part lets the same checks serve the local header and the central
// record.
void expect_member_fields(const MemberFields& m, std::uint16_t base) {
    EXPECT_EQ(m.version_needed, base);
    EXPECT_EQ(m.flags, base + 1);
    EXPECT_EQ(m.method, base + 2);
    EXPECT_EQ(m.time, base + 3);
    EXPECT_EQ(m.date, base + 4);
    EXPECT_EQ(m.crc32, base + 0x10000005u);
    EXPECT_EQ(m.compressed_size, base + 0x20000006u);
    EXPECT_EQ(m.size, base + 0x30000007u);
}

// The same for the values the end record and the ZIP64 end record share.
template <typename Overrides>
void set_directory_fields(Overrides& o, std::uint32_t base) {
    // The casts keep these four values in 16 bits, the width of the classic end record's fields,
    // so one helper can fill both records. With base 0x0D00 the disk is 0x0D00 and the directory
    // size 0x10000D04.
    o.disk = static_cast<std::uint16_t>(base);
    o.directory_disk = static_cast<std::uint16_t>(base + 1);
    o.records_on_disk = static_cast<std::uint16_t>(base + 2);
    o.total_records = static_cast<std::uint16_t>(base + 3);
    o.directory_size = base + 0x10000004u;
    o.directory_offset = base + 0x20000005u;
}

// The record types differ in their field widths, hence the template. The expected numbers stay 16
// bits wide even for ZIP64, so a wide field that took in bytes of its neighbour comes out too
// large and fails.
template <typename Disk, typename Count, typename Offset>
void expect_directory_fields(const DirectoryFields<Disk, Count, Offset>& d, std::uint32_t base) {
    EXPECT_EQ(d.disk, static_cast<std::uint16_t>(base));
    EXPECT_EQ(d.directory_disk, static_cast<std::uint16_t>(base + 1));
    EXPECT_EQ(d.entries_on_disk, static_cast<std::uint16_t>(base + 2));
    EXPECT_EQ(d.entries, static_cast<std::uint16_t>(base + 3));
    EXPECT_EQ(d.directory_size, base + 0x10000004u);
    EXPECT_EQ(d.directory_offset, base + 0x20000005u);
}

// The view runs from `offset` to the end of the archive, not to the end of the record, so a
// decoder has to stop at its own fields. `offset` must not lie past the end, and the view is valid
// only while `bytes` lives.
std::span<const std::uint8_t> at(const Bytes& bytes, std::uint64_t offset) {
    return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(offset));
}

TEST(ZipRecords, DecodersReadEveryFieldWhereTheBuilderWroteIt) {
    // One member whose every header field has a value of its own, in an archive with
    // ZIP64 end records whose fields differ from each other and from the classic ones.
    testing::ZipPlan plan;
    testing::ZipMember member = testing::stored_member("name.txt", "content");
    member.comment = testing::to_bytes("note");
    // The extra fields differ in length on purpose: four bytes of id and size plus the data make 7
    // here and 9 in the directory, so a length taken from the wrong record shows up.
    member.local_extra = testing::extra_field(0x5455, {1, 2, 3});
    member.central_extra = testing::extra_field(0x7855, {1, 2, 3, 4, 5});
    // These overrides contradict the real content, for instance a method of 0x0A02, so the archive
    // serves for decoding records and not for extracting the member.
    set_member_fields(member.local, 0x0A00);
    set_member_fields(member.central, 0x0B00);
    member.central.version_made_by = 0x0C00;
    member.central.disk_start = 0x0C01;
    member.central.internal_attr = 0x0C02;
    member.central.external_attr = 0x0C030000;
    member.central.header_offset = 0x0C040000;
    plan.members = {member};
    // One small member would not call for ZIP64 end records, so they are forced.
    plan.zip64_end = testing::Zip64End::Force;
    plan.comment = testing::to_bytes("archive comment");
    set_directory_fields(plan.end, 0x0D00);
    set_directory_fields(plan.zip64_end_record, 0x0E00);
    plan.locator.disk = 0x0F00;
    // This offset is made up as well, which is why the record is looked up below through
    // `built.zip64_end_offset` and not through the locator.
    plan.locator.zip64_end_offset = 0x0F010000;
    plan.locator.total_disks = 0x0F02;
    const testing::BuiltZip built = testing::build_zip(plan);
    const Bytes bytes = built.bytes();

    const LocalHeader local = decode_local_header(at(bytes, built.header_offsets[0]));
    EXPECT_EQ(local.signature, kLocalHeaderSignature);
    expect_member_fields(local, 0x0A00);
    EXPECT_EQ(local.name_length, 8);
    EXPECT_EQ(local.extra_length, 7);

    const CentralRecord central = decode_central_record(built.central_records[0]);
    EXPECT_EQ(central.signature, kCentralRecordSignature);
    expect_member_fields(central, 0x0B00);
    EXPECT_EQ(central.name_length, 8);
    EXPECT_EQ(central.extra_length, 9);
    EXPECT_EQ(central.comment_length, 4);
    EXPECT_EQ(central.version_made_by, 0x0C00);
    EXPECT_EQ(central.disk_start, 0x0C01);
    EXPECT_EQ(central.internal_attr, 0x0C02);
    EXPECT_EQ(central.external_attr, 0x0C030000u);
    EXPECT_EQ(central.header_offset, 0x0C040000u);
    // The length must cover the fixed part and all three variable parts: 46 + 8 + 9 + 4 = 67
    // bytes.
    EXPECT_EQ(central.length(), built.central_records[0].size());

    const EndRecord end = decode_end_record(at(bytes, built.end_offset));
    EXPECT_EQ(end.signature, kEndRecordSignature);
    expect_directory_fields(end, 0x0D00);
    EXPECT_EQ(end.comment_length, 15);

    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(built.zip64_end_offset);
    const Zip64EndRecord zip64 = decode_zip64_end_record(at(bytes, *built.zip64_end_offset));
    EXPECT_EQ(zip64.signature, kZip64EndRecordSignature);
    // Not overridden above, so this is the builder's real value. The field leaves out the
    // signature and itself, 12 bytes together.
    EXPECT_EQ(zip64.remaining_size, kZip64EndRecordMinRemaining);
    expect_directory_fields(zip64, 0x0E00);

    // The locator has no offset of its own in `built`; it is found by its fixed size directly
    // before the classic end record.
    const Zip64Locator locator =
        decode_zip64_locator(at(bytes, built.end_offset - kZip64LocatorSize));
    EXPECT_EQ(locator.signature, kZip64LocatorSignature);
    EXPECT_EQ(locator.disk, 0x0F00u);
    EXPECT_EQ(locator.record_offset, 0x0F010000u);
    EXPECT_EQ(locator.total_disks, 0x0F02u);
}

TEST(ZipRecords, EndRecordsTakeZip64ExactlyWhereAClassicFieldWouldHoldTheMarker) {
    const Bytes comment = testing::to_bytes("kept");
    struct Case {
        DirectoryEnd end;
        bool zip64;
    };
    // The first row stays one below the markers, with 0xFFFE entries and 0xFFFFFFFE. The next
    // three put a single field exactly on its marker, so each limit is shown to be enough alone.
    // The last exceeds 32 bits, which a truncating writer would not survive, and has no comment.
    const Case cases[] = {
        {{0xFFFE, 0xFFFFFFFE, 0x1000, 0x0314, comment}, false},
        {{0xFFFF, 0x1000, 0x1000, 0x0314, comment}, true},
        {{1, 0xFFFFFFFF, 0x1000, 0x0314, comment}, true},
        {{1, 0x1000, 0xFFFFFFFF, 0x0314, comment}, true},
        {{0x123456789, 0x1122334455, 0x10, 0x0314, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end.entries);
        std::vector<std::uint8_t> out = {0xAA};  // appended after what is already there
        append_end_records(out, c.end);
        // Checks the predicted length against the real one, and must hold before offsets are
        // counted back from the end.
        ASSERT_EQ(out.size(), 1 + end_records_length(c.end));
        EXPECT_EQ(needs_zip64_end(c.end), c.zip64);

        // Counted from the back, since what precedes the classic record varies. With the four-byte
        // comment, 27 bytes in all give 27 - 22 - 4 = 1 without ZIP64, and 103 give 77 with it.
        const std::size_t classic = out.size() - kEndRecordSize - c.end.comment.size();
        const EndRecord end = decode_end_record(std::span(out).subspan(classic));
        EXPECT_EQ(end.signature, kEndRecordSignature);
        // Fields saturate one by one: 0x123456789 entries become 0xFFFF, while a row with 1 entry
        // keeps the 1 even when another field brings in ZIP64.
        EXPECT_EQ(end.entries, std::min<std::uint64_t>(c.end.entries, 0xFFFF));
        EXPECT_EQ(end.entries_on_disk, end.entries);
        EXPECT_EQ(end.directory_offset,
                  std::min<std::uint64_t>(c.end.directory_offset, 0xFFFFFFFF));
        EXPECT_EQ(end.directory_size, std::min<std::uint64_t>(c.end.directory_size, 0xFFFFFFFF));
        EXPECT_EQ(end.comment_length, c.end.comment.size());
        EXPECT_TRUE(
            std::equal(c.end.comment.begin(), c.end.comment.end(),
                       out.begin() + static_cast<std::ptrdiff_t>(classic + kEndRecordSize)));
        if (!c.zip64) {
            // Only the 0xAA byte may come before the classic record, so no ZIP64 records were
            // written.
            EXPECT_EQ(classic, 1u);
            continue;
        }
        ASSERT_EQ(classic, 1 + kZip64EndRecordSize + kZip64LocatorSize);
        const Zip64EndRecord zip64 = decode_zip64_end_record(std::span(out).subspan(1));
        EXPECT_EQ(zip64.signature, kZip64EndRecordSignature);
        EXPECT_EQ(zip64.remaining_size, kZip64EndRecordMinRemaining);
        EXPECT_EQ(zip64.version_made_by, 0x0314);
        EXPECT_EQ(zip64.version_needed, kVersionZip64);
        // The ZIP64 record holds the full values, including those that also fit the classic
        // record.
        EXPECT_EQ(zip64.entries, c.end.entries);
        EXPECT_EQ(zip64.entries_on_disk, c.end.entries);
        EXPECT_EQ(zip64.directory_offset, c.end.directory_offset);
        EXPECT_EQ(zip64.directory_size, c.end.directory_size);
        // The record offset checked below counts from the start of the archive, not of `out`: the
        // last row expects 0x1122334455 + 0x10 = 0x1122334465, although the record is at index 1
        // here.
        const Zip64Locator locator =
            decode_zip64_locator(std::span(out).subspan(1 + kZip64EndRecordSize));
        EXPECT_EQ(locator.signature, kZip64LocatorSignature);
        EXPECT_EQ(locator.disk, 0u);
        // The ZIP64 end record sits right after the directory.
        EXPECT_EQ(locator.record_offset, c.end.directory_offset + c.end.directory_size);
        EXPECT_EQ(locator.total_disks, 1u);
    }
}

}  // namespace
}  // namespace quarn::formats::zip
