// Reclaim mode of extract_archive: a complete run with its progress records and
// outcome, the order members are taken in, the stop conditions that must leave
// everything as it was, running out of room, a Stop in the middle of a copy, and a
// member whose data fails its CRC.
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "engine/journal_fixtures.hpp"
#include "engine/opening.hpp"
#include "engine/reclaim_fixtures.hpp"
#include "platform/fault.hpp"
#include "support/system_texts.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using namespace quarn::testing;

class Reclaim : public ::testing::Test {
protected:
    void TearDown() override {
        fault::disarm();
        fault::cap_free_space(UINT64_MAX);
    }

    fs::path write_archive(const Fixture& fixture, std::string_view name = "archive.zip") {
        const fs::path path = m_dir / name;
        write_zip(path, fixture.plan);
        return path;
    }

    TempDir m_dir{fast_temp_base()};
    fs::path m_out = m_dir / "out";
};

std::uint64_t total_size(const Fixture& fixture) {
    std::uint64_t sum = 0;
    for (const auto& [name, content] : fixture.tree.files)
        sum += content.size();
    return sum;
}

std::string name_of(const ZipMember& member) {
    return std::string(member.name.begin(), member.name.end());
}

TEST_F(Reclaim, EmptiesTheArchiveOneMemberAtATimeWithExactProgressAndOutcome) {
    const Fixture fixture = mixed_fixture();
    const fs::path archive = write_archive(fixture);
    const std::uint64_t original = fs::file_size(archive);
    const std::uint64_t members = fixture.plan.members.size();

    std::vector<ProgressUpdate> records;
    std::vector<std::uint64_t> length_at_commit;
    const auto outcome = reclaim(archive, m_out, [&](ProgressUpdate update) {
        if (update.stage == engine::Stage::Commit)
            length_at_commit.push_back(fs::file_size(archive));
        records.push_back(std::move(update));
    });
    ASSERT_TRUE(outcome) << outcome_text(outcome);

    const std::uint64_t emptied = 22 + fixture.plan.comment.size();
    JobOutcome expected;
    expected.status = engine::JobStatus::Completed;
    expected.destination = m_out;
    expected.files = fixture.tree.files.size();
    expected.bytes = total_size(fixture);
    expected.archive_size = emptied;
    expected.reclaimed = original - emptied;
    EXPECT_EQ(*outcome, expected);
    EXPECT_EQ(read_tree(m_out), fixture.tree);
    EXPECT_EQ(read_bytes(archive), fixture.emptied());
    EXPECT_FALSE(fs::exists(journal_path_for(archive)));

    // First the integrity test of every member, with the test's own records, up to
    // every byte; nothing is cut meanwhile.
    std::size_t at = 0;
    for (; at < records.size() && records[at].stage == engine::Stage::Test; ++at) {
        EXPECT_EQ(records[at].detail, "Testing archive integrity");
        EXPECT_EQ(records[at].bytes_total, total_size(fixture));
        EXPECT_EQ(records[at].archive_size, original);
    }
    ASSERT_GT(at, 0u);
    EXPECT_EQ(records[at - 1].bytes_done, total_size(fixture));

    // Per member, last in the file first: one "extract" record before it, copy records
    // from the same template with the bytes written so far, one "commit" record after.
    std::uint64_t done = 0;
    std::uint64_t length = original;
    for (std::uint64_t k = 1; k <= members; ++k) {
        const ZipMember& member = fixture.plan.members[members - k];
        SCOPED_TRACE(name_of(member));
        ASSERT_LT(at, records.size());
        ProgressUpdate extract;
        extract.stage = engine::Stage::Extract;
        extract.detail = "Writing directly to destination";
        extract.name = name_of(member);
        extract.current = k;
        extract.total = members;
        extract.bytes_done = done;
        extract.bytes_total = total_size(fixture);
        extract.archive_size = length;
        extract.reclaimed = original - length;
        EXPECT_EQ(records[at++], extract);
        for (std::uint64_t copied = 0; records.at(at).stage == engine::Stage::Extract;) {
            ProgressUpdate copy = extract;
            copied += member.size;  // the fixture's members fit one chunk
            copy.bytes_done = done + copied;
            EXPECT_EQ(records[at++], copy);
        }
        done += member.size;
        length = length_at_commit.at(k - 1);
        ProgressUpdate commit = extract;
        commit.stage = engine::Stage::Commit;
        commit.detail = "CRC verified; archive space reclaimed";
        commit.bytes_done = done;
        commit.archive_size = length;
        commit.reclaimed = original - length;
        EXPECT_EQ(records[at++], commit);
    }
    EXPECT_EQ(at, records.size());
    EXPECT_EQ(length, emptied);
}

TEST_F(Reclaim, MembersAreTakenFromTheEndOfTheFileWhateverTheDirectoryOrder) {
    Fixture fixture;
    for (const char* name : {"one.txt", "two.txt", "three.txt", "four.txt"})
        fixture.file(deflated_member(name, text_block(20, name)), text_block(20, name));
    fixture.plan.central_order = {3, 2, 1, 0};
    const fs::path archive = write_archive(fixture);

    std::vector<std::string> order;
    const auto outcome = reclaim(archive, m_out, [&](const ProgressUpdate& update) {
        if (update.stage == engine::Stage::Commit) order.push_back(update.name);
    });
    ASSERT_TRUE(outcome) << outcome_text(outcome);
    EXPECT_EQ(order, (std::vector<std::string>{"four.txt", "three.txt", "two.txt", "one.txt"}));
    EXPECT_EQ(read_tree(m_out), fixture.tree);
    EXPECT_EQ(fs::file_size(archive), 22u);
}

TEST_F(Reclaim, AnArchiveWithoutMembersWritesAndDeletesAJournal) {
    Fixture fixture;
    fixture.plan.comment = to_bytes("nothing inside");
    const fs::path archive = write_archive(fixture);
    const Bytes before = read_bytes(archive);

    fault::count_only();
    const auto outcome = reclaim(archive, m_out);
    // Destination folder, journal (create, write, flush, rename), journal deleted and
    // its folder flushed.
    EXPECT_EQ(fault::count(), 7u);
    fault::disarm();
    ASSERT_TRUE(outcome) << outcome_text(outcome);
    EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
    EXPECT_EQ(outcome->files, 0u);
    EXPECT_EQ(outcome->bytes, 0u);
    EXPECT_EQ(outcome->reclaimed, 0u);
    EXPECT_EQ(outcome->archive_size, before.size());
    EXPECT_EQ(read_bytes(archive), before);
    EXPECT_FALSE(fs::exists(journal_path_for(archive)));
    EXPECT_TRUE(fs::is_directory(m_out));
}

// Every refusal before the run starts: the message, and nothing written anywhere.
TEST_F(Reclaim, StartChecksRefuseAndChangeNothing) {
    const Fixture fixture = mixed_fixture();
    const std::string dir = m_dir.path().string();
    struct Case {
        std::string name;
        std::function<fs::path()> arrange;  // returns the archive path to reclaim
        std::string message;                // the whole error chain
    };
    const std::vector<Case> cases = {
        {"hard link",
         [&] {
             const fs::path archive = write_archive(fixture);
             fs::create_hard_link(archive, m_dir / "second-link.zip");
             return archive;
         },
         "Reclaim mode does not support hard-linked source archives."},
        {"archive is a symbolic link",
         [&] {
             write_archive(fixture, "real.zip");
             symlink_or_skip_row(m_dir / "real.zip", m_dir / "archive.zip");
             return m_dir / "archive.zip";
         },
         "Symlinks and junctions are not supported: " + (m_dir / "archive.zip").string()},
        {"archive in a linked folder",
         [&] {
             fs::create_directory(m_dir / "real");
             write_zip(m_dir / "real" / "archive.zip", fixture.plan);
             symlink_or_skip_row(m_dir / "real", m_dir / "linked");
             return m_dir / "linked" / "archive.zip";
         },
         "Symlinks and junctions are not supported: " + (m_dir / "linked").string()},
        {"journal path is a symbolic link",
         [&] {
             const fs::path archive = write_archive(fixture);
             symlink_or_skip_row(m_dir / "elsewhere.json", journal_path_for(archive));
             return archive;
         },
         "Symlinks and junctions are not supported: " +
             (m_dir / "archive.zip.quarn-journal.json").string()},
        {"missing archive", [&] { return m_dir / "archive.zip"; },
         "Cannot lock the source archive. Close other applications using it.: " +
             system_text(SystemText::FileNotFound)},
        {"TAR archive",
         [&] {
             write_file(m_dir / "archive.zip", std::string(10240, '\0'));
             return m_dir / "archive.zip";
         },
         "Reclaim mode works on ZIP archives only: ZIP end record is missing, or trailing data "
         "is present"},
        {"shorter than an end record",
         [&] {
             write_file(m_dir / "archive.zip", "PK\x05\x06 short");
             return m_dir / "archive.zip";
         },
         "Not a complete ZIP archive"},
        {"member that is a link",
         [&] {
             Fixture linked = mixed_fixture();
             linked.plan.members[1].external_attr = 0120777u << 16;
             return write_archive(linked);
         },
         "Links and special file types are not supported: docs/readme.txt"},
        {"destination file exists",
         [&] {
             fs::create_directories(m_out / "docs");
             write_file(m_out / "docs" / "readme.txt", "mine");
             return write_archive(fixture);
         },
         "A destination file already exists. Choose an empty folder: " +
             path_text(m_out / "docs/readme.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.path());
        fs::create_directory(m_dir.path());
        fs::path archive;
        try {
            archive = c.arrange();
        } catch (const LinksUnavailable&) {
            std::printf("[  SKIPPED ] %s: %s\n", c.name.c_str(), kNoSymlinks);
            continue;
        }
        const bool exists = fs::exists(archive);
        const Snapshot before = exists ? snapshot(archive, m_out) : Snapshot{};
        const auto outcome = reclaim(archive, m_out);
        EXPECT_EQ(outcome_text(outcome), c.message);
        if (exists) {
            EXPECT_EQ(snapshot(archive, m_out), before);
        }
        EXPECT_FALSE(fs::exists(m_dir / "archive.zip.quarn-journal.json") &&
                     !fs::is_symlink(m_dir / "archive.zip.quarn-journal.json"));
    }
}

TEST_F(Reclaim, RealTarArchiveIsRefusedByTheLayoutParse) {
    if (!have_program("tar")) GTEST_SKIP() << "tar is not installed";
    write_file(m_dir / "file.txt", "inside a tar\n");
    for (const char* name : {"archive.tar", "archive.tar.gz"}) {
        SCOPED_TRACE(name);
        const fs::path archive = m_dir / name;
        ASSERT_EQ(run_command("tar -caf " + shell_quote(archive.string()) + " -C " +
                              shell_quote(m_dir.path().string()) + " file.txt")
                      .status,
                  0);
        const Bytes before = read_bytes(archive);
        EXPECT_EQ(outcome_text(reclaim(archive, m_out)),
                  "Reclaim mode works on ZIP archives only: ZIP end record is missing, or "
                  "trailing data is present");
        EXPECT_EQ(read_bytes(archive), before);
        EXPECT_FALSE(fs::exists(m_out));
        EXPECT_FALSE(fs::exists(journal_path_for(archive)));
    }
}

TEST_F(Reclaim, AnArchiveAnotherHolderHasOpenCannotBeLocked) {
    const fs::path archive = write_archive(mixed_fixture());
    const Snapshot before = snapshot(archive, m_out);
    {
        const auto holder = platform::File::open_read(archive);
        ASSERT_TRUE(holder);
        const auto outcome = reclaim(archive, m_out);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().outermost(),
                  "Cannot lock the source archive. Close other applications using it.");
        ASSERT_NE(outcome.error().cause(), nullptr);
        EXPECT_EQ(snapshot(archive, m_out), before);
    }
    // Once the other holder is gone the run goes ahead.
    EXPECT_EQ(outcome_text(reclaim(archive, m_out)), "outcome completed");
}

// While a run holds its archive, every other open of it fails with the system's
// sharing-violation answer (on Windows the archive is held with share mode 0): a
// reader's, and a second reclaim run's, which stops before it writes anything. Leases
// are refused here: where the kernel grants one, the other open also stops the run at
// its next safe point, which the foreign-writer tests prove.
TEST_F(Reclaim, ASecondOpenDuringARunFailsWithASharingViolation) {
    platform::fault::refuse_leases(true);
    struct Restore {
        ~Restore() { platform::fault::refuse_leases(false); }
    } restore;
    const fs::path archive = write_archive(mixed_fixture());
    const std::string violation = system_text(SystemText::SharingViolation);
    int checked = 0;
    const auto outcome = reclaim(archive, m_out, [&](const ProgressUpdate& u) {
        if (u.stage != engine::Stage::Commit) return;
        ++checked;
        const auto reader = platform::File::open_read(archive);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().to_string(), violation);
        EXPECT_EQ(outcome_text(reclaim(archive, m_dir / "second")),
                  "Cannot lock the source archive. Close other applications using it.: " +
                      violation);
        EXPECT_FALSE(fs::exists(m_dir / "second"));
    });
    EXPECT_EQ(outcome_text(outcome), "outcome completed");
    EXPECT_EQ(checked, 7);  // every member of the fixture
    EXPECT_TRUE(platform::File::open_read(archive));
}

TEST_F(Reclaim, AJournalOfAnotherArchiveIsRefused) {
    const Fixture fixture = mixed_fixture();
    const fs::path first = write_archive(fixture, "first.zip");
    const fs::path second = write_archive(fixture, "second.zip");
    std::atomic<bool> cancel{false};
    const auto stopped = reclaim(
        first, m_out,
        [&](const ProgressUpdate& u) {
            if (u.stage == engine::Stage::Commit) cancel = true;
        },
        cancel);
    ASSERT_EQ(outcome_text(stopped), "outcome cancelled");
    fs::copy_file(journal_path_for(first), journal_path_for(second));
    const Snapshot before = snapshot(second, m_out);
    EXPECT_EQ(outcome_text(reclaim(second, m_out)),
              "Recovery journal belongs to another source archive");
    EXPECT_EQ(snapshot(second, m_out), before);
}

TEST_F(Reclaim, NotEnoughFreeSpaceStopsBeforeTheOutputExists) {
    Fixture fixture;
    const std::string large = noise(200'000, 3);
    fixture.file(stored_member("first.txt", "first\n"), "first\n");
    fixture.file(stored_member("large.bin", large), large);
    fixture.file(stored_member("small.txt", "small\n"), "small\n");
    const fs::path archive = write_archive(fixture);
    const Bytes original = read_bytes(archive);

    // The whole size plus 65,536 bytes must be free, and twice the journal besides: the
    // next journal is written in full beside the current one. Cutting small.txt frees
    // less than the new directory takes, so that journal also keeps the survivors'
    // records, at most 256 characters per member, six per byte of its name and four per
    // byte of its raw record. Less is refused at once.
    const std::string refused =
        "Not enough free space for the next complete file (6 bytes): small.txt";
    fault::cap_free_space(6 + 65'535);
    EXPECT_EQ(outcome_text(reclaim(archive, m_out)), refused);
    std::uint64_t kept = 0;
    const auto layout = layout_of(archive);
    for (std::size_t i = 0; i + 1 < layout->entries.size(); ++i)
        kept += 256 + 6 * layout->entries[i].name.size() + 4 * layout->entries[i].raw_central.size();
    const std::uint64_t journals = 2 * fs::file_size(journal_path_for(archive)) + kept;
    for (const std::uint64_t cap : {std::uint64_t{6 + 65'536}, 6 + 65'536 + journals - 1}) {
        SCOPED_TRACE(cap);
        fault::cap_free_space(cap);
        EXPECT_EQ(outcome_text(reclaim(archive, m_out)), refused);
    }
    Journal journal = journal_of(archive);
    EXPECT_EQ(journal.done_entries, 0u);
    EXPECT_FALSE(journal.step);
    EXPECT_FALSE(journal.transaction);
    EXPECT_EQ(read_bytes(archive), original);
    EXPECT_FALSE(fs::exists(m_out / "small.txt"));

    // Exactly enough for the small file, not for the large one after it.
    fault::cap_free_space(6 + 65'536 + journals);
    EXPECT_EQ(outcome_text(reclaim(archive, m_out)),
              "Not enough free space for the next complete file (200000 bytes): large.bin");
    journal = journal_of(archive);
    EXPECT_EQ(journal.done_entries, 1u);
    EXPECT_FALSE(journal.step);
    EXPECT_FALSE(journal.transaction);
    EXPECT_EQ(fs::file_size(archive), journal.checkpoint_size);
    EXPECT_FALSE(fs::exists(m_out / "large.bin"));

    fault::cap_free_space(UINT64_MAX);
    EXPECT_EQ(outcome_text(reclaim(archive, m_out)), "outcome completed");
    EXPECT_EQ(read_tree(m_out), fixture.tree);
}

// Temporary journals that a crash left beside the archive are removed when a run starts
// and when it ends (holding the archive, no run can be writing them); files that only
// look alike are not touched.
TEST_F(Reclaim, RemovesTheTemporaryJournalsACrashLeftAndNothingElse) {
    const Fixture fixture = mixed_fixture();
    const fs::path archive = write_archive(fixture);
    const std::string journal = "archive.zip.quarn-journal.json";
    const std::vector<std::string> stale = {journal + ".4242-1700000000123456789-0.tmp",
                                            journal + ".1-0-17.tmp"};
    const std::vector<std::string> alike = {journal + ".4242-17-0.tmp.keep",
                                            journal + ".4242-17.tmp",
                                            journal + ".4242-17-0-1.tmp",
                                            journal + ".x42-17-0.tmp",
                                            journal + ".42--0.tmp",
                                            journal + ".-17-0.tmp",
                                            journal + ".tmp",
                                            journal + "-1-2-3.tmp",
                                            "other.zip.quarn-journal.json.1-2-3.tmp",
                                            "archive.zip.1-2-3.tmp"};
    for (const std::string& name : stale)
        write_file(m_dir / name, "left by a crash");
    for (const std::string& name : alike)
        write_file(m_dir / name, "not ours");

    // Another appears during the run, as one this run's writer could not remove would.
    const std::string late = journal + ".99-1-2.tmp";
    bool created = false;
    fault::set_observer([&](std::uint64_t n) {
        if (n == 3) created = (write_file(m_dir / late, "late"), true);
    });
    fault::count_only();
    const auto outcome = reclaim(archive, m_out);
    fault::disarm();
    fault::set_observer({});
    EXPECT_EQ(outcome_text(outcome), "outcome completed");
    ASSERT_TRUE(created);
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(m_dir / name)) << name;
    EXPECT_FALSE(fs::exists(m_dir / late));
    for (const std::string& name : alike)
        EXPECT_EQ(read_file(m_dir / name), "not ours") << name;
}

// The first journal format's bound on a run's journals, measured before it starts,
// holds: no journal the run then writes is larger, and the bound is close.
TEST_F(Reclaim, NoJournalOfARunIsLargerThanMeasuredBeforehand) {
    Fixture fixture = many_fixture(40, 2048);
    const std::string long_name = "long/" + std::string(200, 'n') + "/caf\u00e9 \u4e2d\u6587.txt";
    fixture.file(stored_member(long_name, "a long name"), "a long name");
    const fs::path archive = write_archive(fixture);
    const auto layout = layout_of(archive);
    ASSERT_TRUE(layout) << layout.error().to_string();
    const std::uint64_t largest =
        largest_journal_size(archive, layout->entries, layout->comment).value();

    const fs::path journal = journal_path_for(archive);
    std::uint64_t seen = 0;
    std::uint64_t journals = 0;
    fault::set_observer([&](std::uint64_t) {
        if (!fs::exists(journal)) return;
        seen = std::max<std::uint64_t>(seen, fs::file_size(journal));
        ++journals;
    });
    fault::count_only();
    const auto outcome = reclaim(archive, m_out);
    fault::disarm();
    fault::set_observer({});
    ASSERT_EQ(outcome_text(outcome), "outcome completed");
    EXPECT_GT(journals, 100u);
    EXPECT_LE(seen, largest);
    // The measure adds room for a destination path of 4,096 bytes escaped and for the
    // widest numbers; nothing more.
    EXPECT_LE(largest - seen, 26'000u);
}

// A central directory whose records, kept in a journal, would pass the 128 MiB limit:
// opening offers reclaim all the same, since a run plans its steps so that the journal
// need not keep them. Where free space allows no such step, the run stops before it
// writes an output, says how much space a step needs, and resumes once it has it.
TEST_F(Reclaim, ADirectoryTooLargeForTheJournalIsReclaimedInStepsThatNeedNotKeepIt) {
    // Each central record carries a 65,535-byte comment and a 65,535-byte extra block of
    // bytes written as four characters each in the journal: about 512 KiB of journal
    // text per member from 128 KiB of directory, for one byte of data.
    Fixture fixture;
    for (int i = 0; i < 260; ++i) {
        ZipMember member = stored_member("m" + std::to_string(i) + ".txt", "x");
        member.comment.assign(65'535, 'x');
        member.central_extra = extra_field(0xCAFE, Bytes(65'531, 0xFF));
        fixture.file(std::move(member), "x");
    }
    const fs::path archive = write_archive(fixture);
    const Bytes original = read_bytes(archive);

    const auto summary = open_archive(archive.string());
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->reclaim_note, "");
    EXPECT_TRUE(summary->reclaim_compatible);

    fault::cap_free_space(1'000'000);
    const std::string refused = outcome_text(reclaim(archive, m_out, {}, never_cancelled(),
                                                     engine::ReclaimPacing{}));
    fault::cap_free_space(UINT64_MAX);
    const std::string start =
        "Not enough free space for a step whose recovery journal stays within the 128 MiB "
        "limit: ";
    ASSERT_EQ(refused.rfind(start, 0), 0u) << refused;
    EXPECT_EQ(read_bytes(archive), original);
    EXPECT_EQ(journal_of(archive).done_entries, 0u);
    EXPECT_FALSE(journal_of(archive).step);
    EXPECT_TRUE(read_tree(m_out).files.empty());

    const fs::path journal = journal_path_for(archive);
    std::uint64_t largest = 0;
    fault::set_observer([&](std::uint64_t) {
        if (fs::exists(journal)) largest = std::max<std::uint64_t>(largest, fs::file_size(journal));
    });
    fault::count_only();
    const auto outcome = reclaim(archive, m_out, {}, never_cancelled(), engine::ReclaimPacing{});
    fault::disarm();
    fault::set_observer({});
    EXPECT_EQ(outcome_text(outcome), "outcome completed");
    EXPECT_EQ(read_tree(m_out), fixture.tree);
    // One step took every member: its journal lists 260 outputs and no survivor.
    EXPECT_LT(largest, 128u * 1024);
}

TEST_F(Reclaim, StopDuringTheCopyOfALargeMemberRemovesThePartialOutput) {
    Fixture fixture;
    fixture.file(stored_member("small.txt", "small\n"), "small\n");
    const std::string large = noise(3'500'000, 11);
    fixture.file(stored_member("large.bin", large), large);
    const fs::path archive = write_archive(fixture);
    const Bytes original = read_bytes(archive);

    std::atomic<bool> cancel{false};
    std::uint64_t copied_when_stopped = 0;
    const auto outcome = reclaim(
        archive, m_out,
        [&](const ProgressUpdate& u) {
            // The second copy record: one 1 MiB chunk is already in the output.
            if (u.stage == engine::Stage::Extract && u.bytes_done > 0 && !cancel) {
                copied_when_stopped = u.bytes_done;
                cancel = true;
            }
        },
        cancel);
    ASSERT_TRUE(outcome) << outcome_text(outcome);
    EXPECT_EQ(copied_when_stopped, 1'048'576u);
    EXPECT_EQ(outcome->status, engine::JobStatus::Cancelled);
    EXPECT_EQ(outcome->files, 0u);
    EXPECT_EQ(outcome->archive_size, original.size());
    EXPECT_EQ(outcome->reclaimed, 0u);
    EXPECT_FALSE(fs::exists(m_out / "large.bin"));
    EXPECT_EQ(read_bytes(archive), original);
    const Journal journal = journal_of(archive);
    EXPECT_FALSE(journal.active);
    EXPECT_FALSE(journal.transaction);
    EXPECT_EQ(journal.checkpoint_size, original.size());

    EXPECT_EQ(outcome_text(reclaim(archive, m_out)), "outcome completed");
    EXPECT_EQ(read_tree(m_out), fixture.tree);
}

TEST_F(Reclaim, StopAfterACommitReportsWhatIsDoneAndAStopDuringTheLastCommitCompletes) {
    const Fixture fixture = mixed_fixture();
    const fs::path archive = write_archive(fixture);
    const std::uint64_t original = fs::file_size(archive);

    std::atomic<bool> cancel{false};
    auto outcome = reclaim(
        archive, m_out,
        [&](const ProgressUpdate& u) {
            if (u.stage == engine::Stage::Commit && u.current == 2) cancel = true;
        },
        cancel);
    ASSERT_TRUE(outcome) << outcome_text(outcome);
    const std::uint64_t length = fs::file_size(archive);
    EXPECT_EQ(outcome->status, engine::JobStatus::Cancelled);
    EXPECT_EQ(outcome->destination, m_out);
    EXPECT_EQ(outcome->files, 1u);  // "zeta/" is a folder, "data.bin" a file
    EXPECT_EQ(outcome->bytes, 3000u);
    EXPECT_EQ(outcome->archive_size, length);
    EXPECT_EQ(outcome->reclaimed, original - length);
    EXPECT_EQ(journal_of(archive).checkpoint_size, length);

    // The member at offset 0 is a folder: a Stop while it is processed has nothing left
    // to interrupt, so the run ends completed.
    cancel = false;
    outcome = reclaim(
        archive, m_out,
        [&](const ProgressUpdate& u) {
            if (u.name == "docs/") cancel = true;
        },
        cancel);
    EXPECT_EQ(outcome_text(outcome), "outcome completed");
    EXPECT_EQ(read_tree(m_out), fixture.tree);
    EXPECT_FALSE(fs::exists(journal_path_for(archive)));
}

// A damaged member in the middle: the run would extract and cut the members after it,
// then stop at it for ever, and standard extraction refuses an archive with a journal.
// The integrity test before the first cut stops the run with nothing cut, no journal
// and no output, naming the member.
TEST_F(Reclaim, ADamagedMemberStopsTheRunBeforeAnythingIsCut) {
    Fixture fixture;
    fixture.file(stored_member("good.txt", "good\n"), "good\n");
    ZipMember bad = stored_member("bad.txt", "data as stored\n");
    bad.crc32 ^= 1;  // both headers agree on a CRC the data does not have
    fixture.file(bad, "data as stored\n");
    fixture.file(stored_member("last.txt", "last\n"), "last\n");
    const fs::path archive = write_archive(fixture);
    const Bytes original = read_bytes(archive);

    std::vector<engine::Stage> stages;
    const auto outcome =
        reclaim(archive, m_out, [&](const ProgressUpdate& u) { stages.push_back(u.stage); });
    EXPECT_EQ(outcome_text(outcome), "Archive integrity test failed: ZIP member CRC-32 mismatch: bad.txt");
    EXPECT_EQ(read_bytes(archive), original);
    EXPECT_FALSE(fs::exists(journal_path_for(archive)));
    EXPECT_FALSE(fs::exists(m_out));
    EXPECT_FALSE(stages.empty());
    EXPECT_TRUE(std::all_of(stages.begin(), stages.end(),
                            [](engine::Stage s) { return s == engine::Stage::Test; }));
}

// A resume does not test again: the members were tested when the run began.
TEST_F(Reclaim, AResumeDoesNotTestAgain) {
    const Fixture fixture = mixed_fixture();
    const fs::path archive = write_archive(fixture);
    std::atomic<bool> cancel{false};
    ASSERT_EQ(outcome_text(reclaim(
                  archive, m_out,
                  [&](const ProgressUpdate& u) {
                      if (u.stage == engine::Stage::Commit) cancel = true;
                  },
                  cancel)),
              "outcome cancelled");
    bool tested = false;
    EXPECT_EQ(outcome_text(reclaim(archive, m_out, [&](const ProgressUpdate& u) {
                  tested = tested || u.stage == engine::Stage::Test;
              })),
              "outcome completed");
    EXPECT_FALSE(tested);
    EXPECT_EQ(read_tree(m_out), fixture.tree);
}

// A folder entry whose record declares size 0 and CRC 0 (so the strict layout lets it
// pass) but whose data yields bytes: refused with the folder message, the reader's
// error as its cause, before the folder exists or the archive is cut.
TEST_F(Reclaim, AFolderWithPayloadStopsBeforeItIsCreated) {
    ZipMember stored = directory_member("d/");
    stored.data = to_bytes("12345");
    ZipMember deflated = deflated_member("d/", "payload");
    deflated.size = 0;
    deflated.crc32 = 0;
    for (const ZipMember& folder : {stored, deflated}) {
        SCOPED_TRACE(folder.method == 0 ? "stored" : "deflated");
        fs::remove_all(m_dir.path());
        fs::create_directory(m_dir.path());
        Fixture fixture;
        fixture.file(stored_member("good.txt", "good\n"), "good\n");
        fixture.plan.members.push_back(folder);
        const fs::path archive = write_archive(fixture);
        ASSERT_TRUE(layout_of(archive)) << layout_of(archive).error().to_string();
        const Bytes original = read_bytes(archive);
        EXPECT_EQ(outcome_text(reclaim(archive, m_out)),
                  "A directory entry contains file payload: ZIP member is larger than its "
                  "declared size: d/");
        EXPECT_FALSE(fs::exists(m_out / "d"));
        EXPECT_EQ(read_bytes(archive), original);
        EXPECT_EQ(journal_of(archive).done_entries, 0u);
        EXPECT_FALSE(journal_of(archive).step);
    }
}

}  // namespace
}  // namespace quarn::engine
