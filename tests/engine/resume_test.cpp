// Resuming an interrupted reclaim run: the journal must belong to this archive and
// destination, earlier outputs must be intact, and the archive must be where the
// journal left it. Every doubt stops with its own message and changes nothing; the
// interrupted step is settled only when the journal proves it safe.
#include <cctype>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"
#include "engine/reclaim_steps.hpp"
#include "formats/cp437.hpp"
#include "platform/fault.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using namespace quarn::testing;

constexpr std::string_view kChanged = "The archive changed after its checkpoint. Recovery stopped.";
constexpr std::string_view kPrefixChanged =
    "Source data before the checkpoint changed. Recovery stopped.";

std::string changed_output(std::string_view name) {
    return "Previously extracted output changed or is missing: " + std::string(name) +
           ". Recovery stopped.";
}

class Resume : public ::testing::Test {
protected:
    void SetUp() override { write_zip(m_archive, m_fixture.plan); }
    void TearDown() override { fault::disarm(); }

    // Runs until `commits` members are committed, then stops at the next safe point.
    void stop_after(std::uint64_t commits, const fs::path& archive) {
        std::atomic<bool> cancel{false};
        const auto outcome = reclaim(
            archive, m_out,
            [&](const ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit && u.current == commits) cancel = true;
            },
            cancel);
        ASSERT_EQ(outcome_text(outcome), "outcome cancelled");
    }
    void stop_after(std::uint64_t commits) { stop_after(commits, m_archive); }

    // The operation counts at which each commit record was sent in a complete run.
    std::vector<std::uint64_t> commit_points() {
        TempDir other(fast_temp_base());
        write_zip(other / "archive.zip", m_fixture.plan);
        std::vector<std::uint64_t> points;
        fault::count_only();
        const auto outcome =
            reclaim(other / "archive.zip", other / "out", [&](const ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit) points.push_back(fault::count());
            });
        fault::disarm();
        EXPECT_TRUE(outcome) << outcome_text(outcome);
        return points;
    }

    // Interrupts the first commit as a crash would at the given step of it, leaving
    // the journal with the transaction.
    void crash_in_first_commit(std::uint64_t operations_before_checkpoint) {
        const std::uint64_t first = commit_points().at(0);
        fault::arm(first - operations_before_checkpoint, fault::Mode::FailFrom);
        const auto outcome = reclaim(m_archive, m_out);
        fault::disarm();
        ASSERT_FALSE(outcome);
        ASSERT_TRUE(journal_of(m_archive).transaction);
    }

    // The journal an earlier version wrote at the checkpoint the run stopped at: every
    // pending member with its raw record, every completed output with its digest, in
    // completion order. Resuming from it is resuming a run of that version.
    Journal first_version_journal(const fs::path& archive, const ZipPlan& plan) {
        Journal journal = journal_of(archive);
        TempDir original(fast_temp_base());
        write_zip(original / "archive.zip", plan);
        const std::vector<zip_layout::RawEntry> all = layout_of(original / "archive.zip")->entries;
        const std::vector<zip_layout::RawEntry> left = layout_of(archive)->entries;
        journal.version = kFirstJournalVersion;
        journal.pending = left;
        for (std::size_t i = all.size(); i-- > left.size();) {
            const zip_layout::RawEntry& entry = all[i];
            journal.completed.push_back(
                {entry.name, entry.size, entry.is_dir,
                 entry.is_dir ? "" : sha256_hex(read_file(m_out / entry.name))});
        }
        journal.done_entries = journal.done_files = journal.done_bytes = 0;
        return journal;
    }
    Journal first_version_journal() { return first_version_journal(m_archive, m_fixture.plan); }
    // Stops after `commits` and leaves the journal as an earlier version wrote it.
    Journal stop_as_first_version(std::uint64_t commits) {
        stop_after(commits);
        Journal journal = first_version_journal();
        EXPECT_TRUE(write_journal(journal_path_for(m_archive), journal));
        return journal;
    }

    void expect_refused(std::string_view message, const fs::path& destination) {
        const Snapshot before = snapshot(m_archive, m_out);
        EXPECT_EQ(outcome_text(reclaim(m_archive, destination)), message);
        EXPECT_EQ(snapshot(m_archive, m_out), before);
    }
    void expect_refused(std::string_view message) { expect_refused(message, m_out); }

    void expect_completes() {
        EXPECT_EQ(outcome_text(reclaim(m_archive, m_out)), "outcome completed");
        EXPECT_EQ(read_tree(m_out), m_fixture.tree);
        EXPECT_EQ(read_bytes(m_archive), m_fixture.emptied());
        EXPECT_FALSE(fs::exists(journal_path_for(m_archive)));
    }

    Fixture m_fixture = mixed_fixture();
    TempDir m_dir{fast_temp_base()};
    fs::path m_archive = m_dir / "archive.zip";
    fs::path m_out = m_dir / "out";
};

// In commit order: "zeta/" (a folder), "data.bin", "empty.txt", "docs/notes/", ...

TEST_F(Resume, AnotherDestinationIsRefusedLetterCaseAsTheFileSystemSeesIt) {
    stop_after(2);
    expect_refused("Resume into the original destination folder: " + m_out.string(),
                   m_dir / "elsewhere");
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere"));
#ifdef _WIN32
    // One folder for Windows: the run continues in the folder the journal names, where
    // the earlier outputs are.
    const auto outcome = reclaim(m_archive, m_dir / "OUT");
    EXPECT_EQ(outcome_text(outcome), "outcome completed");
    EXPECT_EQ(outcome->destination, m_out);
    EXPECT_EQ(read_tree(m_out), m_fixture.tree);
#else
    // Another folder on Linux, even when one of that name exists: never resumed into.
    fs::create_directory(m_dir / "OUT");
    expect_refused("Resume into the original destination folder: " + m_out.string(),
                   m_dir / "OUT");
    EXPECT_TRUE(fs::is_empty(m_dir / "OUT"));
#endif
}

TEST_F(Resume, ACopyOfTheArchiveAtTheSamePathIsAnotherArchive) {
    stop_after(1);
    fs::copy_file(m_archive, m_dir / "copy.zip");
    fs::rename(m_dir / "copy.zip", m_archive);
    expect_refused("Recovery journal belongs to another source archive");
}

TEST_F(Resume, ChangedOrMissingOutputsStopAndNothingIsDeleted) {
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"one byte changed",
         [&] {
             std::string data = read_file(m_out / "data.bin");
             data[1234] = static_cast<char>(data[1234] ^ 0x20);
             write_file(m_out / "data.bin", data);
         },
         changed_output("data.bin")},
        {"one byte longer",
         [&] { write_file(m_out / "data.bin", read_file(m_out / "data.bin") + "x"); },
         changed_output("data.bin")},
        {"file missing", [&] { fs::remove(m_out / "data.bin"); }, changed_output("data.bin")},
        {"file replaced by a folder",
         [&] {
             fs::remove(m_out / "data.bin");
             fs::create_directory(m_out / "data.bin");
         },
         changed_output("data.bin")},
        {"folder missing", [&] { fs::remove(m_out / "zeta"); },
         "Previously extracted folder is missing: zeta/"},
        {"folder replaced by a file",
         [&] {
             fs::remove(m_out / "zeta");
             write_file(m_out / "zeta", "");
         },
         "Previously extracted folder is missing: zeta/"},
        // The output path is refused before the folder check can look at it.
        {"folder replaced by a symbolic link",
         [&] {
             fs::remove(m_out / "zeta");
             fs::create_directory(m_dir / "target");
             symlink_or_skip_row(m_dir / "target", m_out / "zeta");
         },
         "Symlinks and junctions are not supported: " + (m_out / "zeta").string()},
        {"file replaced by a symbolic link",
         [&] {
             fs::rename(m_out / "data.bin", m_dir / "data.bin");
             symlink_or_skip_row(m_dir / "data.bin", m_out / "data.bin");
         },
         "Symlinks and junctions are not supported: " + (m_out / "data.bin").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_out);
        fs::remove_all(m_dir / "target");
        fs::remove(m_dir / "data.bin");
        fs::remove(journal_path_for(m_archive));
        write_zip(m_archive, m_fixture.plan);
        stop_as_first_version(2);
        try {
            c.change();
        } catch (const LinksUnavailable&) {
            std::printf("[  SKIPPED ] %s: %s\n", c.name.c_str(), kNoSymlinks);
            continue;
        }
        expect_refused(c.message);
    }
}

// A run an earlier version stopped, in each state its journal can hold, resumes and
// completes; from then on the journal is of the current version.
TEST_F(Resume, EveryStateOfAFirstVersionJournalResumesAndCompletes) {
    const std::vector<std::pair<std::string, std::function<void(Journal&)>>> states = {
        {"checkpoint", [](Journal&) {}},
        {"active without identity, no file",
         [](Journal& j) {
             j.active = Active{j.pending.back().name, std::nullopt};
         }},
        {"active with the identity of its partial file",
         [&](Journal& j) {
             auto partial = platform::File::create_new(m_out / "data.bin");
             ASSERT_TRUE(partial);
             ASSERT_TRUE(partial->write(to_bytes("half of the da")));
             j.active = Active{j.pending.back().name, read_identity(*partial)->identity};
         }},
        {"transaction with its output written",
         [&](Journal& j) {
             const zip_layout::RawEntry& last = j.pending.back();
             const std::string content = m_fixture.tree.files.at(last.name);
             write_file(m_out / last.name, content);
             Transaction t;
             t.cutoff = last.header_offset;
             t.output = {last.name, last.size, false, sha256_hex(content)};
             t.prefix_length = std::min<std::uint64_t>(t.cutoff, 65'536);
             const Bytes bytes = read_bytes(m_archive);
             t.prefix_sha256 = sha256_hex(std::string(
                 bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(t.prefix_length)));
             j.transaction = t;
         }},
    };
    for (const auto& [label, make] : states) {
        SCOPED_TRACE(label);
        fs::remove_all(m_out);
        fs::remove(journal_path_for(m_archive));
        write_zip(m_archive, m_fixture.plan);
        // In commit order "zeta/" is first, then "data.bin".
        stop_after(1);
        Journal journal = first_version_journal();
        ASSERT_EQ(journal.pending.back().name, "data.bin");
        make(journal);
        ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
        ASSERT_EQ(journal_of(m_archive).version, kFirstJournalVersion);
        std::atomic<bool> cancel{false};
        const auto stopped = reclaim(
            m_archive, m_out,
            [&](const ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit) cancel = true;
            },
            cancel);
        ASSERT_EQ(outcome_text(stopped), "outcome cancelled");
        EXPECT_EQ(journal_of(m_archive).version, kJournalVersion);
        expect_completes();
    }
}

TEST_F(Resume, ADigestNotWrittenInLowercaseDoesNotMatch) {
    Journal journal = stop_as_first_version(2);
    ASSERT_EQ(journal.completed.at(1).name, "data.bin");
    for (char& c : journal.completed[1].sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    expect_refused(changed_output("data.bin"));
}

TEST_F(Resume, ActiveWithoutIdentityAndNoFileContinuesWithTheMember) {
    Journal journal = stop_as_first_version(1);
    journal.active = Active{"data.bin", std::nullopt};
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    expect_completes();
}

TEST_F(Resume, APartialFileThatCannotBeProvenOursIsLeftAlone) {
    Journal journal = stop_as_first_version(1);
    const std::vector<std::pair<std::string, std::optional<Identity>>> cases = {
        {"no identity recorded", std::nullopt},
        {"identity of another file", Identity{1, 2}},
    };
    for (const auto& [label, identity] : cases) {
        SCOPED_TRACE(label);
        journal.active = Active{"data.bin", identity};
        ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
        write_file(m_out / "data.bin", "the user's own file");
        expect_refused(std::string(kInspect) + (m_out / "data.bin").string());
        EXPECT_EQ(read_file(m_out / "data.bin"), "the user's own file");
    }
    fs::remove(m_out / "data.bin");
    expect_completes();
}

TEST_F(Resume, APartialFileWithItsRecordedIdentityIsDeletedAndExtractedAgain) {
    Journal journal = stop_as_first_version(1);
    auto partial = platform::File::create_new(m_out / "data.bin");
    ASSERT_TRUE(partial);
    ASSERT_TRUE(partial->write(to_bytes("half of the da")));
    journal.active = Active{"data.bin", read_identity(*partial)->identity};
    partial->close();
    ASSERT_TRUE(write_journal(journal_path_for(m_archive), journal));
    expect_completes();
}

TEST_F(Resume, ATouchedOrResizedArchiveIsRefusedWithoutATransaction) {
    stop_after(2);
    const auto when = fs::last_write_time(m_archive);
    fs::last_write_time(m_archive, when + std::chrono::seconds(1));
    expect_refused(kChanged);

    fs::last_write_time(m_archive, when);
    fs::resize_file(m_archive, fs::file_size(m_archive) + 1);
    fs::last_write_time(m_archive, when);
    expect_refused(kChanged);
}

TEST_F(Resume, AStopInsideACommitEndsWithTheBytesOfAnUninterruptedRun) {
    // The reference: stopped cleanly after two commits.
    TempDir reference(fast_temp_base());
    write_zip(reference / "archive.zip", m_fixture.plan);
    stop_after(2, reference / "archive.zip");
    const Bytes expected = read_bytes(reference / "archive.zip");

    // Operations of a commit, from the end: journal checkpoint (rename, flush, write,
    // create), the flush of the outputs' names, flush, set length, flush, write. Each
    // interruption is resumed and stopped after the second commit.
    for (const std::uint64_t back : {6u, 7u, 8u}) {
        SCOPED_TRACE("operation " + std::to_string(back) + " before the checkpoint");
        fs::remove_all(m_out);
        write_zip(m_archive, m_fixture.plan);
        crash_in_first_commit(back);
        if (back == 6) {
            // Written but not yet cut: the end record is not at the end of the file.
            EXPECT_FALSE(layout_of(m_archive));
        }
        std::atomic<bool> cancel{false};
        const auto outcome = reclaim(
            m_archive, m_out,
            [&](const ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit) cancel = true;
            },
            cancel);
        ASSERT_EQ(outcome_text(outcome), "outcome cancelled");
        EXPECT_EQ(outcome->files, 1u);
        EXPECT_EQ(read_bytes(m_archive), expected);
        expect_completes();
        fs::remove(journal_path_for(m_archive));
    }
}

TEST_F(Resume, APrefixChangedDuringATransactionIsRefused) {
    // A cutoff beyond the 65,536 bytes the digest covers.
    m_fixture = Fixture{};
    const std::string big = noise(100'000, 5);
    m_fixture.file(stored_member("big.bin", big), big);
    m_fixture.file(stored_member("tail.txt", "tail\n"), "tail\n");
    write_zip(m_archive, m_fixture.plan);
    crash_in_first_commit(8);
    const Journal journal = journal_of(m_archive);
    ASSERT_GT(journal.transaction->cutoff, 65'536u);
    ASSERT_EQ(journal.transaction->prefix_length, 65'536u);
    const Bytes original = read_bytes(m_archive);

    // One bit inside the first member's data.
    Bytes changed = original;
    changed.at(1000) ^= 1;
    write_file(m_archive, changed);
    expect_refused(kPrefixChanged);

    // The digested prefix intact, the archive shorter than the cutoff.
    changed = original;
    changed.resize(static_cast<std::size_t>(journal.transaction->cutoff - 1));
    write_file(m_archive, changed);
    expect_refused(kPrefixChanged);

    write_file(m_archive, original);
    expect_completes();
}

TEST_F(Resume, TheOutputOfATransactionMustBeIntact) {
    crash_in_first_commit(8);
    ASSERT_EQ(journal_of(m_archive).transaction->outputs.at(0).name, "zeta/");
    fs::remove(m_out / "zeta");
    expect_refused("Previously extracted folder is missing: zeta/");
}

// A step of several members interrupted right before its cut: its files are complete
// under the step's temporary names, which the resume checks and gives their own names.
TEST_F(Resume, TheFilesOfATransactionAreCheckedUnderTheirTemporaryNames) {
    // Interrupts the first step's cut at its first write.
    const auto interrupt = [&] {
        fs::remove_all(m_out);
        fs::remove(journal_path_for(m_archive));
        write_zip(m_archive, m_fixture.plan);
        interrupt_first_cut(m_archive, m_out, m_fixture.plan, m_dir.path());
    };
    interrupt();
    const Journal journal = journal_of(m_archive);
    ASSERT_TRUE(journal.transaction);
    // In file order "data.bin", then the folder "zeta/".
    ASSERT_EQ(journal.transaction->outputs.size(), 2u);
    ASSERT_EQ(journal.transaction->outputs[0].name, "data.bin");
    const fs::path temporary = m_out / step_temporary_name(journal.step->nonce, 0);
    ASSERT_TRUE(fs::is_regular_file(temporary));
    EXPECT_FALSE(fs::exists(m_out / "data.bin"));
    write_file(temporary, read_file(temporary) + "x");
    expect_refused(changed_output("data.bin"));

    interrupt();
    expect_completes();
}

TEST_F(Resume, AJournalWithNothingPendingCompletesAtOnce) {
    // The last operation of a run deletes the journal.
    const std::uint64_t total = commit_points().back() + 1;
    fault::arm(total, fault::Mode::FailOne);
    ASSERT_FALSE(reclaim(m_archive, m_out));
    fault::disarm();
    ASSERT_TRUE(journal_of(m_archive).pending.empty());

    fault::count_only();
    const auto outcome = reclaim(m_archive, m_out);
    // Only the journal is rewritten (create, write, flush, rename) and deleted (and its
    // folder flushed).
    EXPECT_EQ(fault::count(), 6u);
    fault::disarm();
    ASSERT_TRUE(outcome) << outcome_text(outcome);
    EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
    EXPECT_EQ(outcome->files, m_fixture.tree.files.size());
    EXPECT_EQ(read_tree(m_out), m_fixture.tree);
    EXPECT_FALSE(fs::exists(journal_path_for(m_archive)));
}

TEST_F(Resume, AStopWhileEarlierOutputsAreCheckedReportsNothingDone) {
    stop_as_first_version(3);
    const Snapshot before = snapshot(m_archive, m_out);
    const std::atomic<bool> cancel{true};
    const auto outcome = reclaim(m_archive, m_out, {}, cancel);
    ASSERT_TRUE(outcome) << outcome_text(outcome);
    JobOutcome expected;
    expected.status = engine::JobStatus::Cancelled;
    expected.destination = m_out;
    expected.archive_size = before.archive.size();
    EXPECT_EQ(*outcome, expected);
    EXPECT_EQ(snapshot(m_archive, m_out), before);
}

TEST_F(Resume, VerifyCompletedOutputsChecksEveryRecordInOrder) {
    const Journal journal = stop_as_first_version(4);
    const std::atomic<bool> go{false};
    EXPECT_TRUE(verify_completed_outputs(m_out, journal.completed, go));

    const std::atomic<bool> stop{true};
    const Status stopped = verify_completed_outputs(m_out, journal.completed, stop);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is_cancelled());

    // The first failing record is reported.
    fs::remove(m_out / "empty.txt");
    fs::remove(m_out / "docs" / "notes");
    EXPECT_EQ(verify_completed_outputs(m_out, journal.completed, go).error().to_string(),
              changed_output("empty.txt"));
}

// Journals written before names honoured the host system hold the code page 437
// spelling of UTF-8 names written on Unix without flag bit 11. A run resumed from one
// keeps that spelling to the end, so its outputs follow one rule, and its commits
// accept those names as the names of their records.
TEST_F(Resume, AJournalWithNamesOfAnEarlierVersionKeepsThemToTheEnd) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"\u65e5\u672c\u8a9e/\u00fcber.txt", "\u00fcber"},  // "日本語/über.txt"
        {"caf\u00e9.txt", text_block(40, "caf\u00e9")},
        {"plain.txt", "plain"},  // last in the file: committed before the stop
    };
    ZipPlan plan;
    plan.members.push_back(directory_member("\u65e5\u672c\u8a9e/"));
    for (const auto& [name, content] : files)
        plan.members.push_back(deflated_member(name, content));
    const fs::path archive = m_dir / "names.zip";
    write_zip(archive, plan);  // Unix host, flag bit 11 clear
    stop_after(1, archive);

    // The journal as an earlier version wrote it.
    const auto spelled = [](std::string_view name) {
        return formats::decode_cp437(to_bytes(name));
    };
    Journal journal = first_version_journal(archive, plan);
    ASSERT_EQ(journal.pending.size(), 3u);
    ASSERT_EQ(journal.completed.size(), 1u);
    for (zip_layout::RawEntry& entry : journal.pending)
        entry.name = spelled(entry.name);
    ASSERT_EQ(journal.pending[0].name, spelled("\u65e5\u672c\u8a9e/"));
    ASSERT_TRUE(write_journal(journal_path_for(archive), journal));

    EXPECT_EQ(outcome_text(reclaim(archive, m_out)), "outcome completed");
    Tree expected;
    add_folder(expected, spelled("\u65e5\u672c\u8a9e/"));
    add_file(expected, spelled(files[0].first), files[0].second);
    add_file(expected, spelled(files[1].first), files[1].second);
    add_file(expected, "plain.txt", "plain");
    EXPECT_EQ(read_tree(m_out), expected);
    EXPECT_EQ(fs::file_size(archive), 22u);
    EXPECT_FALSE(fs::exists(journal_path_for(archive)));
}

}  // namespace
}  // namespace quarn::engine
