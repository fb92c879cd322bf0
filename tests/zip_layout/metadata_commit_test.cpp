// commit_zip_metadata writes exactly the archive of the survivors: the bytes a regular
// writer would have produced for them, ZIP64 end records only where the count or the
// offset needs them, and the same bytes again when it is repeated or resumed after an
// interruption at any of its writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/fault.hpp"
#include "support/system_texts.hpp"
#include "zip_layout/layout_fixtures.hpp"

namespace quarn::zip_layout {
namespace {

using namespace fixtures;
using quarn::testing::DataDescriptor;
using quarn::testing::deflated_member;
using quarn::testing::directory_member;
using quarn::testing::stored_member;
using quarn::testing::to_bytes;
using quarn::testing::write_file;
using quarn::testing::write_zip;
using quarn::testing::zip_bytes;

ZipPlan four_members() {
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"), directory_member("d/"),
                    deflated_member("d/b.txt", "bravo bravo bravo bravo"),
                    stored_member("c.txt", "charlie")};
    plan.members[2].descriptor = DataDescriptor::Signed16;
    plan.comment = to_bytes("kept comment");
    return plan;
}

// The archive without its last member: what a commit of the survivors must produce.
ZipPlan without_last(ZipPlan plan) {
    plan.members.pop_back();
    plan.central_order.clear();
    return plan;
}

// Names "m00000", "m00001", ...: empty stored members, 86 bytes each with their records.
ZipPlan many_members(std::size_t count) {
    ZipPlan plan;
    plan.members.reserve(count);
    char name[16];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "m%05zu", i);
        plan.members.push_back(stored_member(name, ""));
    }
    plan.comment = to_bytes("many");
    return plan;
}

// Removes the last member, checks the result against the builder, and commits the same
// inputs again, which must change nothing.
void remove_last_and_repeat(const fs::path& path, const ZipPlan& plan) {
    platform::File file = platform::File::open_exclusive(path).value();
    const auto layout = read_zip_layout(file);
    ASSERT_TRUE(layout) << outcome(layout);
    ASSERT_TRUE(remove_last_member(file, *layout));
    const Bytes after = file_bytes(file);
    EXPECT_EQ(after, zip_bytes(without_last(plan)));
    ASSERT_TRUE(remove_last_member(file, *layout));
    EXPECT_EQ(file_bytes(file), after);
}

TEST(MetadataCommit, RemovingTheLastMemberGivesTheSurvivorsArchive) {
    TempDir dir;
    ZipPlan plan = four_members();
    write_zip(dir / "a.zip", plan);
    remove_last_and_repeat(dir / "a.zip", plan);

    // Survivors listed in another order by the old directory come out in file order.
    plan.central_order = {3, 2, 1, 0};
    write_zip(dir / "b.zip", plan);
    remove_last_and_repeat(dir / "b.zip", plan);
}

TEST(MetadataCommit, RemovingTheOnlyMemberLeavesAnEmptyArchive) {
    TempDir dir;
    ZipPlan plan;
    plan.members = {deflated_member("only.txt", "the only member")};
    plan.comment = to_bytes("comment");
    write_zip(dir / "one.zip", plan);
    remove_last_and_repeat(dir / "one.zip", plan);
    const Bytes expected = to_bytes("PK\x05\x06") + Bytes(16, 0) + le16(7) + to_bytes("comment");
    EXPECT_EQ(file_bytes(dir / "one.zip"), expected);
    const auto layout = parse_path(dir / "one.zip");
    ASSERT_TRUE(layout) << outcome(layout);
    EXPECT_TRUE(layout->entries.empty());
}

TEST(MetadataCommit, Zip64EndRecordsFrom65535Survivors) {
    TempDir dir;
    const fs::path path = dir / "many.zip";
    ZipPlan plan = many_members(65'536);
    write_zip(path, plan);

    // 65,535 survivors: the ZIP64 pair, and classic counts saturated at 0xFFFF.
    remove_last_and_repeat(path, plan);
    plan.members.pop_back();
    Bytes bytes = file_bytes(path);
    const std::size_t end = bytes.size() - 22 - plan.comment.size();
    EXPECT_EQ(formats::load_u32(&bytes[end]), 0x06054B50u);
    EXPECT_EQ(formats::load_u16(&bytes[end + 8]), 0xFFFF);
    EXPECT_EQ(formats::load_u16(&bytes[end + 10]), 0xFFFF);
    EXPECT_EQ(formats::load_u32(&bytes[end - 20]), 0x07064B50u);
    EXPECT_EQ(formats::load_u32(&bytes[end - 76]), 0x06064B50u);
    EXPECT_EQ(formats::load_u64(&bytes[end - 76 + 32]), 65'535u);

    // 65,534 survivors below 4 GiB (parsing the 65,535 first): the classic end record alone.
    remove_last_and_repeat(path, plan);
    plan.members.pop_back();
    bytes = file_bytes(path);
    const std::size_t classic = bytes.size() - 22 - plan.comment.size();
    EXPECT_EQ(formats::load_u16(&bytes[classic + 10]), 65'534);
    EXPECT_NE(formats::load_u32(&bytes[classic - 20]), 0x07064B50u);
    EXPECT_EQ(parse_path(path).value().entries.size(), 65'534u);
}

TEST(MetadataCommit, CutoffAbove4GiBWritesZip64EndRecords) {
    TempDir dir;
    const fs::path path = dir / "big.zip";
    ZipPlan plan;
    quarn::testing::ZipMember big = stored_member("big.bin", "");
    big.hole = (std::uint64_t{1} << 32) + 5;  // a hole: nothing of it is read
    big.size = big.hole;
    plan.members = {big, stored_member("removed.txt", "goes away")};
    write_zip(path, plan);

    platform::File file = platform::File::open_exclusive(path).value();
    const auto layout = read_zip_layout(file).value();
    ASSERT_TRUE(remove_last_member(file, layout));
    ASSERT_TRUE(remove_last_member(file, layout));

    // Everything from the cutoff on is the survivor's directory and the ZIP64 end
    // records, as a writer lays them out for the same member.
    const auto expected = quarn::testing::build_zip(without_last(plan));
    const auto& [tail_offset, tail] = expected.pieces.back();
    ASSERT_EQ(tail_offset, layout.entries.back().header_offset);
    ASSERT_TRUE(expected.zip64_end_offset);
    EXPECT_EQ(file.size().value(), expected.length);
    EXPECT_EQ(read_exact_at(file, tail_offset, tail.size()).value(), tail);
    const auto after = read_zip_layout(file);
    ASSERT_TRUE(after) << outcome(after);
    EXPECT_EQ(after->entries, std::vector<RawEntry>{layout.entries.front()});
}

// Interrupting the commit at each of its writes, flushes and the length change, then
// running it again, ends with the same file as an uninterrupted commit.
TEST(MetadataCommit, ResumedAfterAFailureAtEveryStepEndsTheSame) {
    TempDir dir;
    const fs::path path = dir / "a.zip";
    // 25,000 records make a directory above the 1 MiB write chunk: several writes.
    for (const auto& [plan, writes] : {std::pair{four_members(), 1u}, {many_members(25'000), 2u}}) {
        write_zip(path, plan);
        const Bytes original = file_bytes(path);
        const Bytes expected = zip_bytes(without_last(plan));
        const auto layout = parse_path(path).value();

        platform::fault::count_only();
        {
            platform::File file = platform::File::open_exclusive(path).value();
            ASSERT_TRUE(remove_last_member(file, layout));
        }
        const std::uint64_t steps = platform::fault::count();
        platform::fault::disarm();
        ASSERT_EQ(steps, writes + 3);  // the writes, flush, set length, flush

        for (std::uint64_t n = 1; n <= steps; ++n) {
            SCOPED_TRACE("interrupted at step " + std::to_string(n));
            write_file(path, original);
            platform::File file = platform::File::open_exclusive(path).value();
            platform::fault::arm(n, platform::fault::Mode::FailFrom);
            const auto failed = remove_last_member(file, layout);
            platform::fault::disarm();
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().to_string(),
                      quarn::testing::system_text(quarn::testing::SystemText::InjectedFault));
            ASSERT_TRUE(remove_last_member(file, layout));
            EXPECT_EQ(file_bytes(file), expected);
        }
    }
}

}  // namespace
}  // namespace quarn::zip_layout
