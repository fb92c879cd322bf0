// Crash safety of reclaim mode, proved point by point: a complete run is counted in
// mutating file-system operations, then for every N the N-th operation fails, either
// alone (the engine's own failure handling runs) or together with everything after it
// (as if the process died there). After each interruption the archive must be in a
// state the journal explains, and resuming must end with outputs identical to the
// originals, the archive emptied to its end record and comment, and no journal.
#include <cstdio>

#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"
#include "platform/fault.hpp"
#include "support/system_texts.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using namespace quarn::testing;

struct Counted {
    std::uint64_t mutations = 0;
    std::uint64_t runs_resumed = 0;
    std::uint64_t partial_files = 0;
    std::uint64_t stale_temporaries = 0;
};

class CrashPoints : public ::testing::Test {
protected:
    void TearDown() override { fault::disarm(); }

    // One interruption at operation `n`, then resume to the end.
    void prove(const Fixture& fixture, std::uint64_t n, fault::Mode mode, Counted& counted) {
        const fs::path dir = m_root / ("point-" + std::to_string(n));
        fs::create_directories(dir);
        const fs::path archive = dir / "archive.zip";
        const fs::path out = dir / "out";
        write_file(archive, m_original);

        fault::arm(n, mode);
        const auto first = reclaim(archive, out, {}, never_cancelled(), m_pacing);
        fault::disarm();
        // A failed operation is never reported as success.
        ASSERT_FALSE(first) << outcome_text(first);
        EXPECT_NE(first.error().to_string().find(
                      quarn::testing::system_text(quarn::testing::SystemText::InjectedFault)),
                  std::string::npos)
            << first.error().to_string();

        expect_recoverable(archive, m_original, fixture.emptied());
        const int runs = resume_to_completion(archive, out);
        counted.runs_resumed += static_cast<std::uint64_t>(runs);
        if (runs > 1) ++counted.partial_files;

        EXPECT_EQ(read_tree(out), fixture.tree);
        EXPECT_EQ(read_bytes(archive), fixture.emptied());
        EXPECT_FALSE(fs::exists(journal_path_for(archive)));
        counted.stale_temporaries += stale_temporary_files(archive);
        fs::remove_all(dir);
    }

    // Every operation of one complete run, interrupted in both ways.
    void prove_every_point(const Fixture& fixture) {
        // The uninterrupted run, counted.
        const fs::path archive = m_root / "archive.zip";
        write_file(archive, m_original);
        fault::count_only();
        std::vector<std::uint64_t> step_ends;  // members done at each commit
        const auto outcome = reclaim(
            archive, m_root / "out",
            [&](const ProgressUpdate& update) {
                if (update.stage == Stage::Commit) step_ends.push_back(update.current);
            },
            never_cancelled(), m_pacing);
        const std::uint64_t total = fault::count();
        fault::disarm();
        ASSERT_TRUE(outcome) << outcome_text(outcome);
        ASSERT_EQ(read_tree(m_root / "out"), fixture.tree);
        fs::remove_all(m_root / "out");
        ASSERT_GT(total, 40u);
        ASSERT_GE(step_ends.size(), 2u);
        if (m_pacing.step_members > 1) {
            ASSERT_GE(step_ends.front(), 2u);
        }
        std::printf("[ reclaim  ] %zu members in %zu steps\n", fixture.plan.members.size(),
                    step_ends.size());

        std::uint64_t proved = 0;
        for (const fault::Mode mode : {fault::Mode::FailOne, fault::Mode::FailFrom}) {
            const char* label = mode == fault::Mode::FailOne ? "fail one" : "fail from";
            Counted counted;
            for (std::uint64_t n = 1; n <= total; ++n) {
                SCOPED_TRACE(std::string(label) + ", operation " + std::to_string(n) + " of " +
                             std::to_string(total));
                prove(fixture, n, mode, counted);
                if (HasFailure()) return;
                ++proved;
            }
            std::printf(
                "[ reclaim  ] %s: %llu interruption points proved; %llu resume runs, %llu partial "
                "outputs removed by hand, %llu stale journal temporaries\n",
                label, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(counted.runs_resumed),
                static_cast<unsigned long long>(counted.partial_files),
                static_cast<unsigned long long>(counted.stale_temporaries));
            // Every file an interrupted step leaves bears a name announced before it was
            // created, so no interruption leaves a file for the user to remove.
            EXPECT_EQ(counted.partial_files, 0u);
            // A resumed run removes the temporary journals an interruption left.
            EXPECT_EQ(counted.stale_temporaries, 0u);
        }
        std::printf("[ reclaim  ] %llu interruption points proved in both modes\n",
                    static_cast<unsigned long long>(proved));
    }

    TempDir m_root{fast_temp_base()};
    Bytes m_original;
    engine::ReclaimPacing m_pacing;
};

TEST_F(CrashPoints, EveryMutatingOperationOfARunCanFailAndResumeEndsIdentical) {
    const Fixture fixture = mixed_fixture();
    m_original = fixture.bytes();
    // Steps of several members, and steps of one whose new directory is longer than what
    // the cut frees.
    for (const engine::ReclaimPacing pacing : {kSmallSteps, kOneMemberSteps}) {
        m_pacing = pacing;
        prove_every_point(fixture);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace quarn::engine
