// Files that ZIP readers read in different ways (one reader shows other members than
// another: how a file passes a scanner to a user who extracts something else) are
// refused by both of the program's readers, the tolerant reader that lists and extracts
// and the strict layout that reclaim needs; neither ever takes an earlier end record.
#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "formats/zip_reader.hpp"
#include "zip_layout/layout_fixtures.hpp"

namespace quarn::zip_layout {
namespace {

using namespace fixtures;
using quarn::testing::deflated_member;
using quarn::testing::directory_member;
using quarn::testing::stored_member;
using quarn::testing::to_bytes;
using quarn::testing::write_file;
using quarn::testing::zip_bytes;
using quarn::testing::Zip64End;

ZipPlan three_members() {
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"),
                    deflated_member("b.txt", "bravo bravo bravo bravo"), directory_member("dir/")};
    return plan;
}

// A ZIP holding `file` (4 bytes) whose end record's comment holds a second ZIP holding
// `FILE` (1 byte), whose own end record declares a comment of `last_comment` bytes
// while none follow.
Bytes two_end_records(std::uint16_t last_comment) {
    ZipPlan first;
    first.members = {stored_member("file", "four")};
    Bytes bytes = zip_bytes(first);
    ZipPlan second;
    second.prefix = Bytes(bytes.size(), 0);
    second.members = {stored_member("FILE", "1")};
    second.end.comment_length = last_comment;
    const Bytes tail = zip_bytes(second);
    formats::store_u16(bytes.data() + bytes.size() - 2,
                       static_cast<std::uint16_t>(tail.size() - bytes.size()));
    bytes.insert(bytes.end(), tail.begin() + static_cast<std::ptrdiff_t>(bytes.size()), tail.end());
    return bytes;
}

// An end record (no entries) to put inside a comment, declaring `comment_length`.
Bytes end_record_in_comment(std::uint16_t comment_length) {
    Bytes record = le32(0x06054B50) + Bytes(16, 0) + le16(comment_length);
    return to_bytes("before ") + record + to_bytes("after");
}

struct Readings {
    std::string tolerant;  // member names, or the error
    std::string strict;    // member names, or the error
};

Readings read_both(const TempDir& dir, const Bytes& bytes) {
    const fs::path path = dir / "shape.zip";
    write_file(path, bytes);
    Readings r;
    auto file = platform::File::open_read(path);
    EXPECT_TRUE(file);
    auto reader = formats::ZipReader::open(std::move(*file->duplicate()));
    if (!reader)
        r.tolerant = reader.error().to_string();
    else
        for (const auto& m : reader->members())
            r.tolerant += (r.tolerant.empty() ? "" : " ") + m.name;
    const auto layout = read_zip_layout(*file);
    if (!layout)
        r.strict = layout.error().to_string();
    else
        for (const auto& e : layout->entries)
            r.strict += (r.strict.empty() ? "" : " ") + e.name;
    return r;
}

constexpr std::string_view kAmbiguous = "ZIP archive is damaged or ambiguous: ";

std::string ambiguous(std::string_view what) {
    return std::string(kAmbiguous) + std::string(what);
}

TEST(ReaderAgreement, ShapesOtherReadersReadDifferentlyAreRefusedByBoth) {
    TempDir dir;
    const auto plan_with = [](auto&& adjust) {
        ZipPlan plan = three_members();
        adjust(plan);
        return zip_bytes(plan);
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::string tolerant;
        std::string strict;
    };
    const std::string comment_too_long =
        ambiguous("its end record declares a comment longer than the bytes that follow it");
    const std::vector<Case> cases = {
        // unzip warns and, like bsdtar and Python, lists FILE; an earlier reading of
        // this program listed file; Go refuses.
        {"two end records, the last with a comment one byte too long", two_end_records(1),
         comment_too_long, comment_too_long},
        {"an end record inside the comment declaring a comment past the end",
         plan_with([](ZipPlan& p) { p.comment = end_record_in_comment(999); }), comment_too_long,
         comment_too_long},
        {"an end record inside the comment followed by the rest of that comment",
         plan_with([](ZipPlan& p) { p.comment = end_record_in_comment(0); }),
         ambiguous("its comment holds another end record"),
         ambiguous("its comment holds another end record")},
        // bsdtar and Python list all three.
        {"an end record that counts 2 of 3 records", plan_with([](ZipPlan& p) {
             p.end.records_on_disk = 2;
             p.end.total_records = 2;
         }),
         ambiguous("its central directory holds more than the 2 entries its end record counts"),
         "Unsupported extra data in the ZIP central directory"},
        // unzip warns, Python and 7-Zip refuse.
        {"bytes between the directory and the end record",
         plan_with([](ZipPlan& p) { p.after_directory = Bytes(16, 'J'); }),
         ambiguous("bytes lie between its central directory and its end record"),
         "ZIP directory is displaced, signed, or followed by unsupported metadata"},
        {"ZIP64 and classic counts disagree", plan_with([](ZipPlan& p) {
             p.zip64_end = Zip64End::Force;
             p.end.records_on_disk = 2;
             p.end.total_records = 2;
         }),
         ambiguous("its end record and ZIP64 end record disagree on the entry count"),
         "ZIP64 entry counts disagree"},
        {"ZIP64 and classic directory sizes disagree", plan_with([](ZipPlan& p) {
             p.zip64_end = Zip64End::Force;
             p.end.directory_size = 46;
         }),
         ambiguous("its end record and ZIP64 end record disagree on the directory size"),
         "ZIP64 directory sizes disagree"},
        {"ZIP64 and classic directory offsets disagree", plan_with([](ZipPlan& p) {
             p.zip64_end = Zip64End::Force;
             p.end.directory_offset = 7;
         }),
         ambiguous("its end record and ZIP64 end record disagree on the directory position"),
         "ZIP64 directory offsets disagree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Readings r = read_both(dir, c.bytes);
        EXPECT_EQ(r.tolerant, c.tolerant);
        EXPECT_EQ(r.strict, c.strict);
    }
}

TEST(ReaderAgreement, OnlyTheLastEndRecordCounts) {
    TempDir dir;
    // The same two archives with a complete last end record: every reader lists FILE,
    // and so do both of ours (the strict one sees it start after other bytes).
    const Readings last = read_both(dir, two_end_records(0));
    EXPECT_EQ(last.tolerant, "FILE");
    EXPECT_EQ(last.strict, "SFX and prefixed ZIP archives cannot be reclaimed");

    // What every reader reads alike stays readable: a comment, trailing bytes (tolerated
    // by listing only), ZIP64 records that agree with saturated or equal classic fields.
    const auto plan_with = [](auto&& adjust) {
        ZipPlan plan = three_members();
        adjust(plan);
        return zip_bytes(plan);
    };
    const std::string names = "a.txt b.txt dir/";
    EXPECT_EQ(read_both(dir, plan_with([](ZipPlan& p) { p.comment = to_bytes("note"); })).strict,
              names);
    const Readings trailing = read_both(dir, plan_with([](ZipPlan& p) {
                                            p.trailing = Bytes(100, 'T');
                                        }));
    EXPECT_EQ(trailing.tolerant, names);
    EXPECT_EQ(trailing.strict, "ZIP end record is missing, or trailing data is present");
    for (const bool saturate : {false, true}) {
        const Readings zip64 = read_both(dir, plan_with([&](ZipPlan& p) {
                                             p.zip64_end = Zip64End::Force;
                                             p.saturate_classic = saturate;
                                         }));
        EXPECT_EQ(zip64.tolerant, names);
        EXPECT_EQ(zip64.strict, names);
    }
    // A locator that points elsewhere than the ZIP64 end record in front of it, whose
    // values the classic ones repeat: every reading gives the same directory.
    const Readings misplaced = read_both(dir, plan_with([](ZipPlan& p) {
                                             p.zip64_end = Zip64End::Force;
                                             p.locator.zip64_end_offset = 1;
                                         }));
    EXPECT_EQ(misplaced.tolerant, names);
    EXPECT_EQ(misplaced.strict, "Invalid ZIP64 end record");
}

}  // namespace
}  // namespace quarn::zip_layout
