// How reclaim plans its steps against free space and the journal limit, on layouts built
// in memory: an archive of hundreds of thousands of members costs no disk here.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/journal.hpp"
#include "engine/journal_fixtures.hpp"
#include "engine/reclaim_plan.hpp"
#include "engine/raw_entries.hpp"

namespace quarn::testing {
namespace {

using engine::PlanInput;

// `count` stored files of `size` bytes with 23-character names: each takes 53 bytes of
// local header and 69 of directory. Empty, the directory outgrows what a step of a few
// thousand frees, and the version 1 journal of 400,000 passes the limit.
zip_layout::ZipLayout stored_files(std::size_t count, std::uint64_t size = 0) {
    zip_layout::ZipLayout layout;
    layout.entries.reserve(count);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "folder%02zu/f%09zu.txt", i % 50, i);
        EntryPlan plan;
        plan.name = name;
        plan.header_offset = offset;
        plan.size = size;
        plan.method = 0;
        layout.entries.push_back(raw_entry(plan));
        offset += 30 + plan.name.size() + size;
    }
    layout.directory_offset = offset;
    return layout;
}

PlanInput input_for(const zip_layout::ZipLayout& layout, std::uint64_t free) {
    PlanInput input;
    input.pending = layout.entries;
    input.directory_offset = layout.directory_offset;
    for (const zip_layout::RawEntry& entry : layout.entries) {
        input.directory_size += entry.raw_central.size();
        input.pending_bound += engine::journal_bound(entry);
    }
    input.end_records = engine::end_records_size(0);
    input.journal_size = 4096;
    input.free = free;
    return input;
}

constexpr std::uint64_t kPlenty = std::uint64_t{1} << 40;

// 400,000 members, more than a version 1 journal can hold: opening offers reclaim, and a
// run with free space enough plans every step within the journal limit, down to the last.
TEST(ReclaimPlan, AnArchiveOfManyMembersIsReclaimedInStepsWhoseJournalFits) {
    const zip_layout::ZipLayout layout = stored_files(400'000);
    const engine::Path source = "/archives/many.zip";
    EXPECT_GT(largest_journal_size(source, layout.entries, layout.comment).value(),
              engine::kMaxJournalSize);
    const Status offered = engine::check_first_step(source, layout);
    EXPECT_TRUE(offered) << offered.error().to_string();

    PlanInput input = input_for(layout, kPlenty);
    std::uint64_t steps = 0;
    std::uint64_t largest = 0;
    while (!input.pending.empty()) {
        const auto plan = engine::plan_step(input, engine::ReclaimPacing{});
        ASSERT_TRUE(plan) << "step " << steps << ": " << plan.error().to_string();
        ASSERT_LT(plan->first, input.pending.size());
        EXPECT_LE(plan->journal, engine::kMaxJournalSize);
        largest = std::max(largest, plan->journal);
        for (const zip_layout::RawEntry& entry : input.pending.subspan(plan->first)) {
            input.directory_size -= entry.raw_central.size();
            input.pending_bound -= engine::journal_bound(entry);
        }
        input.directory_offset = input.pending[plan->first].header_offset;
        input.pending = input.pending.first(plan->first);
        ++steps;
    }
    std::printf("[ plan ] 400,000 empty members: %llu steps, largest step journal %llu bytes\n",
                static_cast<unsigned long long>(steps), static_cast<unsigned long long>(largest));
}

// Where free space allows only steps whose journal would have to keep the records of
// the members that stay, and those would pass the limit, the run stops before the step
// and says how much space a step needs; with that much, it goes on.
TEST(ReclaimPlan, TooLittleSpaceForAStepWithinTheJournalLimitIsRefusedWithTheSpaceNeeded) {
    const zip_layout::ZipLayout layout = stored_files(400'000);
    const auto refused = engine::plan_step(input_for(layout, 50'000'000), engine::ReclaimPacing{});
    ASSERT_FALSE(refused);
    const std::string message = refused.error().to_string();
    const std::string start =
        "Not enough free space for a step whose recovery journal stays within the 128 MiB "
        "limit: ";
    ASSERT_EQ(message.rfind(start, 0), 0u) << message;
    const std::uint64_t needed = std::stoull(message.substr(start.size()));
    EXPECT_GT(needed, 50'000'000u);
    EXPECT_NE(message.find(" bytes are needed for the files from folder"), std::string::npos)
        << message;

    const auto enough = engine::plan_step(input_for(layout, needed), engine::ReclaimPacing{});
    ASSERT_TRUE(enough) << enough.error().to_string();
    EXPECT_LE(enough->journal, engine::kMaxJournalSize);
    EXPECT_TRUE(engine::plan_step(input_for(layout, needed - 1), engine::ReclaimPacing{})
                    .error()
                    .to_string()
                    .starts_with(start));
}

// Within the limit, free space and the pacing end a step, as long as the journal keeps
// no records or few; otherwise the step grows until the survivors fit before the old
// directory.
TEST(ReclaimPlan, FreeSpaceAndPacingEndAStepWhoseJournalIsSmall) {
    const zip_layout::ZipLayout files = stored_files(200, 100'000);
    const zip_layout::ZipLayout empty = stored_files(2'000);
    struct Case {
        const char* what;
        const zip_layout::ZipLayout& layout;
        std::uint64_t free;
        engine::ReclaimPacing pacing;
        std::size_t members;  // in the step
        bool keeps_survivors;
    };
    const Case cases[] = {
        {"plenty of space", files, kPlenty, {}, 200, false},
        {"three members a step", files, kPlenty, {std::uint64_t{1} << 30, 3}, 3, false},
        {"room for one output and the margin", files, 100'000 + 65'536 + 2 * 4096 + 100, {}, 1,
         false},
        // A step of three would keep 1,997 records, about 1.3 MiB of journal: it grows
        // until the journal is small.
        {"empty files, three a step", empty, kPlenty, {std::uint64_t{1} << 30, 3}, 574, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = engine::plan_step(input_for(c.layout, c.free), c.pacing);
        ASSERT_TRUE(plan) << plan.error().to_string();
        EXPECT_EQ(c.layout.entries.size() - plan->first, c.members);
        EXPECT_EQ(plan->keeps_survivors, c.keeps_survivors);
        EXPECT_LE(plan->journal, engine::kMaxJournalSize);
    }
    const auto none = engine::plan_step(input_for(files, 1000), engine::ReclaimPacing{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "Not enough free space for the next complete file (100000 bytes): "
              "folder49/f000000199.txt");
}

}  // namespace
}  // namespace quarn::testing
