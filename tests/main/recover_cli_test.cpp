// quarn-cli recover --abandon as a user runs it: it says what stays where, asks on a
// terminal, refuses a script that did not say --yes, and removes only the journal.
#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"
#include "support/child_process.hpp"

namespace quarn {
namespace {

using namespace quarn::testing;

const std::string kCli = std::string(QUARN_BINARY_DIR) + "/quarn-cli";


// Every test starts from a reclaim run stopped partway: one member is in the output folder, the
// rest are still in the archive, and the journal is on disk. GoogleTest builds a new fixture per
// test, so abandoning the run in one test cannot affect another.
class RecoverCli : public ::testing::Test {
protected:
    void SetUp() override {
        write_zip(m_archive, m_fixture.plan);
        std::atomic<bool> cancel{false};
        const auto stopped = reclaim(
            m_archive, m_out,
            [&](const engine::ProgressUpdate& u) {
                // Cancelling from the progress callback stops the run at a fixed point instead of
                // by timing. The flag is never reset, so the first Commit update settles it; the
                // "1 member" in what_stays() relies on this.
                if (u.stage == engine::Stage::Commit) cancel = true;
            },
            cancel);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a run
        // that ended differently.
        ASSERT_EQ(outcome_text(stopped), "outcome cancelled");
        // Counted after the cancelled run, so the member already extracted is not included.
        m_left = layout_of(m_archive)->entries.size();
    }

    std::string what_stays() const {
        return "The archive stays as a ZIP of the " + std::to_string(m_left) +
               " members not yet extracted: " + fs::absolute(m_archive).string() +
               "\nThe 1 member already extracted stays in: " + fs::absolute(m_out).string() +
               "\n";
    }

    // Members initialise in declaration order: m_dir must stay above the two paths built from it.
    Fixture m_fixture = mixed_fixture();
    TempDir m_dir{fast_temp_base()};
    fs::path m_archive = m_dir / "archive.zip";
    fs::path m_out = m_dir / "out";
    std::uint64_t m_left = 0;
};

TEST_F(RecoverCli, AScriptMustSayYes) {
    const Snapshot before = snapshot(m_archive, m_out);
    // A child's standard input is the null device here.
    const ChildExit refused = run_program({kCli, "recover", "--abandon", m_archive.string()});
    EXPECT_EQ(refused.code, 2);
    // The refusal still prints the full account to standard output; only the reason goes to
    // standard error.
    EXPECT_EQ(refused.out, what_stays());
    EXPECT_EQ(refused.err,
              "Standard input is not a terminal: add --yes to abandon\n");
    EXPECT_EQ(snapshot(m_archive, m_out), before);

    const ChildExit done =
        run_program({kCli, "recover", "--abandon", "--yes", m_archive.string()});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.out, what_stays() + "Reclaim run abandoned: its recovery journal is removed.\n");
    EXPECT_FALSE(fs::exists(engine::journal_path_for(m_archive)));
    // The refused call changed nothing, so the first snapshot still serves as the baseline here.
    EXPECT_EQ(read_bytes(m_archive), before.archive);
    EXPECT_EQ(read_tree(m_out), *before.destination);
    // The archive is an ordinary one again: standard extraction takes what is left.
    const ChildExit extracted = run_program({kCli, "extract", "-q", m_archive.string(),
                                             (m_dir / "rest").string()});
    EXPECT_EQ(extracted.code, 0) << extracted.err;

    // The journal is gone by now, so a repeat exits with 1, distinct from the 2 for a missing
    // --yes.
    const ChildExit nothing = run_program({kCli, "recover", "--abandon", "-y", m_archive.string()});
    EXPECT_EQ(nothing.code, 1);
    EXPECT_NE(nothing.err.find("No reclaim operation to abandon for this archive"),
              std::string::npos)
        << nothing.err;
}

// On a terminal it asks; anything but a yes changes nothing.
TEST_F(RecoverCli, ATerminalIsAsked) {
#ifdef _WIN32
    GTEST_SKIP() << "no console can be given to a child under test here";
#endif
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is missing";
    const Snapshot before = snapshot(m_archive, m_out);
    // The arguments after the -c text become $0 (the program), $1 (the archive) and $2 (the
    // answer). The outer shell expands them, and script runs the result on a pseudo-terminal. The
    // single quotes keep paths with spaces whole, but a path containing a single quote would break
    // the command.
    const std::string on_terminal =
        "printf '%s\\n' \"$2\" | script -qec \"'$0' recover --abandon '$1'\" /dev/null";
    const auto answer = [&](const std::string& text) {
        return run_program({"/bin/sh", "-c", on_terminal, kCli, m_archive.string(), text});
    };
    const ChildExit declined = answer("n");
    // Terminal output mixes both streams and the echoed input, so the test searches for fragments
    // instead of comparing whole text.
    EXPECT_NE(declined.out.find("Abandon the reclaim run? [y/N]"), std::string::npos)
        << declined.out;
    EXPECT_NE(declined.out.find("Nothing changed."), std::string::npos) << declined.out;
    EXPECT_EQ(snapshot(m_archive, m_out), before);

    const ChildExit accepted = answer("y");
    EXPECT_NE(accepted.out.find("Reclaim run abandoned"), std::string::npos) << accepted.out;
    EXPECT_FALSE(fs::exists(engine::journal_path_for(m_archive)));
}

TEST_F(RecoverCli, WithoutAbandonItPointsToResuming) {
    const ChildExit result = run_program({kCli, "recover", m_archive.string()});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("quarn-cli extract --reclaim ARCHIVE"), std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::exists(engine::journal_path_for(m_archive)));
}

}  // namespace
}  // namespace quarn
