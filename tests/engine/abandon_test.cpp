// Abandoning a reclaim run: at a checkpoint the journal goes and the archive (a valid ZIP
// of the pending members) and the outputs stay; an uncut step is settled first; a commit
// in flight is refused with its reason and nothing changes.
#include <gtest/gtest.h>

#include "engine/operations.hpp"
#include "engine/reclaim_fixtures.hpp"
#include "platform/fault.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using namespace quarn::testing;

class Abandon : public ::testing::Test {
protected:
    void SetUp() override { write_zip(m_archive, m_fixture.plan); }
    void TearDown() override { fault::disarm(); }

    // Stops at the checkpoint after `commits` members.
    void stop_after(std::uint64_t commits) {
        std::atomic<bool> cancel{false};
        const auto outcome = reclaim(
            m_archive, m_out,
            [&](const ProgressUpdate& u) {
                if (u.stage == Stage::Commit && u.current == commits) cancel = true;
            },
            cancel);
        ASSERT_EQ(outcome_text(outcome), "outcome cancelled");
    }

    // Abandons and checks what stays: the archive as it was (a ZIP of `members`), the
    // destination's tree as it was, and no journal.
    void expect_abandoned(std::uint64_t members, std::uint64_t outputs, const Tree& kept) {
        const Bytes archive = read_bytes(m_archive);
        const auto done = abandon_reclaim(m_archive.string());
        ASSERT_TRUE(done) << done.error().to_string();
        EXPECT_EQ(done->members, members);
        EXPECT_EQ(done->outputs, outputs);
        EXPECT_EQ(done->destination, fs::absolute(m_out));
        EXPECT_FALSE(fs::exists(journal_path_for(m_archive)));
        EXPECT_EQ(read_bytes(m_archive), archive);
        EXPECT_EQ(read_tree(m_out), kept);
        ASSERT_EQ(layout_of(m_archive)->entries.size(), members);
        // The archive is an ordinary ZIP again: the integrity test accepts it.
        EXPECT_TRUE(test_archive(m_archive.string(), {}, never_cancelled()));
    }

    void expect_refused(std::string_view message) {
        const Snapshot before = snapshot(m_archive, m_out);
        const auto planned = plan_abandon_reclaim(m_archive.string());
        ASSERT_FALSE(planned);
        EXPECT_EQ(planned.error().to_string(), message);
        const auto done = abandon_reclaim(m_archive.string());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().to_string(), message);
        EXPECT_EQ(snapshot(m_archive, m_out), before);
    }

    Fixture m_fixture = mixed_fixture();
    TempDir m_dir{fast_temp_base()};
    fs::path m_archive = m_dir / "archive.zip";
    fs::path m_out = m_dir / "out";
};

constexpr std::string_view kSettleFirst =
    "The interrupted reclaim step must be finished first: run reclaim again, then abandon it "
    "at its next checkpoint if needed.";

TEST_F(Abandon, AtACheckpointTheJournalGoesAndEverythingElseStays) {
    stop_after(2);
    const std::uint64_t left = layout_of(m_archive)->entries.size();
    const Tree kept = read_tree(m_out);
    const auto plan = plan_abandon_reclaim(m_archive.string());
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_TRUE(fs::exists(journal_path_for(m_archive)));  // planning changes nothing
    EXPECT_FALSE(plan->step_settled);
    EXPECT_FALSE(plan->archive_changed);
    EXPECT_EQ(abandon_summary(*plan),
              "The archive stays as a ZIP of the " + std::to_string(left) +
                  " members not yet extracted: " + fs::absolute(m_archive).string() +
                  "\nThe 2 members already extracted stay in: " + fs::absolute(m_out).string() +
                  "\n");
    expect_abandoned(left, 2, kept);
}

TEST_F(Abandon, AFirstVersionCheckpointIsAbandonedAlike) {
    stop_after(1);
    Journal journal = journal_of(m_archive);
    journal.version = kFirstJournalVersion;
    journal.pending = layout_of(m_archive)->entries;
    // In commit order "zeta/" is first.
    journal.completed = {{"zeta/", 0, true, ""}};
    journal.done_entries = journal.done_files = journal.done_bytes = 0;
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    expect_abandoned(journal.pending.size(), 1, read_tree(m_out));

    // With its output being written, it is not at a checkpoint.
    stop_after(1);
    journal.active = Active{journal.pending.back().name, std::nullopt};
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    expect_refused(kSettleFirst);
}

// A step announced and its outputs written under its temporary names, not yet cut: those
// names are the step's own, so they go with the journal.
TEST_F(Abandon, AStepNotYetCutIsSettledFirst) {
    stop_after(1);
    Journal journal = journal_of(m_archive);
    const std::vector<zip_layout::RawEntry> left = layout_of(m_archive)->entries;
    const Tree kept = read_tree(m_out);
    journal.step = Step{std::string(32, 'a'), left[left.size() - 2].header_offset, 2};
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    for (std::size_t i = 0; i < 2; ++i) {
        const zip_layout::RawEntry& member = left[left.size() - 2 + i];
        if (member.is_dir) continue;
        const fs::path beside = (m_out / member.name).parent_path();
        fs::create_directories(beside);
        write_file(beside / step_temporary_name(journal.step->nonce, i), "partial");
    }
    const auto plan = plan_abandon_reclaim(m_archive.string());
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_TRUE(plan->step_settled);
    EXPECT_NE(abandon_summary(*plan).find("unfinished outputs of the interrupted step are removed"),
              std::string::npos);
    const auto done = abandon_reclaim(m_archive.string());
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_FALSE(fs::exists(journal_path_for(m_archive)));
    // Folders the test made for the temporaries may stay; no file but the kept ones.
    Tree now = read_tree(m_out);
    EXPECT_EQ(now.files, kept.files);
}

TEST_F(Abandon, ACommitInFlightIsRefusedAndResumeStillFinishesIt) {
    interrupt_first_cut(m_archive, m_out, m_fixture.plan, m_dir.path());
    ASSERT_TRUE(journal_of(m_archive).transaction);
    expect_refused(kSettleFirst);
    // Resuming still finishes it.
    EXPECT_EQ(outcome_text(reclaim(m_archive, m_out)), "outcome completed");
    EXPECT_EQ(read_tree(m_out), m_fixture.tree);
}

TEST_F(Abandon, AnArchiveChangedUnderAnUncutStepIsRefused) {
    stop_after(1);
    Journal journal = journal_of(m_archive);
    const std::vector<zip_layout::RawEntry> left = layout_of(m_archive)->entries;
    journal.step = Step{std::string(32, 'b'), left.back().header_offset, 1};
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    fs::last_write_time(m_archive, fs::last_write_time(m_archive) + std::chrono::seconds(5));
    expect_refused(
        "The archive changed after its checkpoint, so the files of the interrupted step "
        "cannot be identified. The journal is kept.");
}

TEST_F(Abandon, WithoutAJournalThereIsNothingToAbandon) {
    const auto done = abandon_reclaim(m_archive.string());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "No reclaim operation to abandon for this archive");
}

}  // namespace
}  // namespace quarn::engine
