/*
 * Runs test_archive on ZIP and TAR archives and checks the outcome, the error text and the
 * progress updates it gives back. Most tests build a small archive in a TempDir, run the job once
 * and compare the counts; a ProgressLog records the updates, and its on_update hook lets a test
 * patch the archive or set the cancel flag while the job is still reading. Damage found during the
 * read comes back as an error, whereas cancellation is a successful result with its own status.
 * The last test walks a corpus folder and runs extract_archive beside test_archive to check that
 * the two agree.
 */
#include <gtest/gtest.h>

#include "engine/opening.hpp"

#include "engine/job_helpers.hpp"
#include "engine/journal.hpp"
#include "engine/journal_fixtures.hpp"
#include "engine/operations.hpp"
#include "support/system_texts.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
using namespace quarn::testing;

// Runs the job with a cancel flag that stays false, for the tests that don't cancel. The flag is a
// local, which is enough because the outcome is returned before it goes out of scope.
Result<JobOutcome> test(const fs::path& archive, const ProgressSink& sink = {}) {
    const CancelFlag cancel{false};
    return test_archive(archive.string(), sink, cancel);
}

ZipPlan plan_of(std::vector<ZipMember> members) {
    ZipPlan plan;
    plan.members = std::move(members);
    return plan;
}

// Repeatable, non-constant data: byte i is the low eight bits of (i * 7919) >> 5, so the first
// bytes are 0, 247 and 238. Only the low 13 bits of the product matter, so the pattern repeats
// every 8192 bytes.
std::string filler(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7919) >> 5);
    return data;
}

// Both archives hold the same members in the same order, so one set of expectations serves ZIP and
// gzipped TAR. The folder is left out of the file count but takes a place in the progress
// numbering: 3 files, 4 entries, and 2,200,000 + 0 + 7 bytes.
TEST(TestArchive, ReadsEveryFileAndReportsProgress) {
    const TempDir dir;
    const std::string big = filler(2'200'000);
    write_zip(dir / "x.zip",
              plan_of({directory_member("d/"), deflated_member("d/big.bin", big),
                       stored_member("e.txt", ""), stored_member("c.txt", "charlie")}));
    write_file(dir / "x.tgz",
               gzip_bytes(tar_bytes({tar_folder("d/"), tar_file("d/big.bin", big),
                                     tar_file("e.txt", ""), tar_file("c.txt", "charlie")})));
    for (const char* name : {"x.zip", "x.tgz"}) {
        SCOPED_TRACE(name);
        const std::uint64_t archive_size = fs::file_size(dir / name);
        ProgressLog log;
        const auto outcome = test(dir / name, log.sink());
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(
            *outcome,
            (JobOutcome{
                engine::JobStatus::Completed, {}, std::nullopt, 3, 2'200'007, archive_size, 0}));
        // At least three updates means that big.bin reports more than once while it is read, since
        // c.txt is small and the other two entries report nothing.
        ASSERT_GE(log.updates.size(), 3u);
        EXPECT_EQ(log.updates.front().name, "d/big.bin");
        // The folder d/ is entry 1 and sends no update, so the first one seen is already at entry
        // 2.
        EXPECT_EQ(log.updates.front().current, 2u);
        EXPECT_EQ(log.updates.back(),
                  (ProgressUpdate{Stage::Test, "c.txt", "Testing archive integrity", 4, 4,
                                  2'200'007, 2'200'007, archive_size, 0}));
        // An empty file has no data to report, yet it still counts in the outcome's 3 files.
        for (const ProgressUpdate& u : log.updates)
            EXPECT_NE(u.name, "e.txt");
    }
    // The two archives are still the only items in the folder, so the job left no output or
    // temporary file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(TestArchive, OnlyFoldersCompleteWithNothing) {
    const TempDir dir;
    write_zip(dir / "x.zip", plan_of({directory_member("a/"), directory_member("a/b/")}));
    write_file(dir / "x.tar", tar_bytes({tar_folder("a/"), tar_folder("a/b/")}));
    for (const char* name : {"x.zip", "x.tar"}) {
        SCOPED_TRACE(name);
        ProgressLog log;
        const auto outcome = test(dir / name, log.sink());
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
        EXPECT_EQ(outcome->files, 0u);
        EXPECT_EQ(outcome->bytes, 0u);
        EXPECT_TRUE(log.updates.empty());
    }
}

// A stored member has no compression layer to trip over the changed byte, so the CRC-32 comparison
// is what has to catch it.
TEST(TestArchive, AlteredStoredByteFailsAfterEarlierMembersCount) {
    const TempDir dir;
    ZipPlan plan = plan_of({stored_member("a.txt", "alpha"), stored_member("b.txt", "bravo"),
                            stored_member("c.txt", "charlie")});
    write_zip(dir / "x.zip", plan);
    // Same length, one byte of b.txt's data changed after writing.
    const BuiltZip built = build_zip(plan);
    // Skips the 30 fixed bytes of the local header and the 5 of the name "b.txt", then 2 data
    // bytes, turning "bravo" into "brXvo". This holds while the member has no extra field, and
    // while build_zip lays the plan out just as write_zip did.
    patch_file(dir / "x.zip", built.header_offsets[1] + 30 + 5 + 2, "X");
    ProgressLog log;
    const auto outcome = test(dir / "x.zip", log.sink());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "Archive integrity test failed: ZIP member CRC-32 mismatch: b.txt");
    // The bytes of b.txt are reported before its CRC is judged, so its update arrives with 5 + 5 =
    // 10 bytes done. The job stops there and c.txt gets no update.
    ASSERT_EQ(log.updates.size(), 2u);
    EXPECT_EQ(log.updates[0].name, "a.txt");
    EXPECT_EQ(log.updates[0].bytes_done, 5u);
    EXPECT_EQ(log.updates[1].name, "b.txt");
    EXPECT_EQ(log.updates[1].bytes_done, 10u);
}

TEST(TestArchive, DamagedTarAndGzip) {
    const TempDir dir;
    const std::string tar = tar_bytes({tar_file("a.txt", "alpha"), tar_file("b.txt", "bravo")});
    std::string gz = gzip_bytes(tar);
    // A gzip stream ends with the CRC-32 and then the length, four bytes each and low byte first,
    // so this is the CRC's lowest byte. Flipping one bit guarantees a different value, whatever
    // the sum was.
    gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 1);
    write_file(dir / "trailer.tgz", gz);
    // The trailer is checked while the archive is listed, before the test pass.
    auto outcome = test(dir / "trailer.tgz");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "Unsupported or damaged archive. Choose a ZIP or TAR archive.: gzip CRC-32 mismatch");

    write_file(dir / "missing.zip", "");
    fs::remove(dir / "missing.zip");
    outcome = test(dir / "missing.zip");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));

    // An empty path fails while it is being made absolute, so the message carries no integrity
    // test prefix.
    outcome = test("");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "cannot make an empty path absolute");
}

// The archive is changed in place while its first entry is read.
TEST(TestArchive, TarWithMoreEntriesThanListed) {
    const std::string first = filler(1'500'000);
    const std::vector<TarEntry> entries = {tar_file("first.bin", first)};
    const TempDir dir;
    write_file(dir / "x.tar", tar_bytes(entries));
    ProgressLog log;
    // Index 1 is one past the last entry, so the patch puts a header where the end-of-archive zero
    // blocks start. The catalogue was already read with one entry, and the reader now meets a
    // second. The first file is large so that an update arrives before its end; later updates may
    // write the same header again, which changes nothing.
    log.on_update = [&](const ProgressUpdate& u) {
        if (u.bytes_done < first.size())
            patch_file(dir / "x.tar", tar_header_offset(entries, 1),
                       tar_header(tar_file("extra.txt", "")));
    };
    const auto outcome = test(dir / "x.tar", log.sink());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "Archive integrity test failed: TAR archive changed during extraction");
}

// Unlike extraction, the test does not compare TAR names with the catalogue.
TEST(TestArchive, TarRenamedEntryIsStillTested) {
    const std::string first = filler(1'500'000);
    const std::vector<TarEntry> entries = {tar_file("first.bin", first), tar_file("b.txt", "bb")};
    const TempDir dir;
    write_file(dir / "x.tar", tar_bytes(entries));
    ProgressLog log;
    // The new header describes content of the same two bytes, so the data that follows still fits
    // it and only the name differs. The condition keeps the patch to the time when the first entry
    // is still being read, before the reader gets to the second header.
    log.on_update = [&](const ProgressUpdate& u) {
        if (u.current == 1 && u.bytes_done < first.size())
            patch_file(dir / "x.tar", tar_header_offset(entries, 1),
                       tar_header(tar_file("other.txt", "bb")));
    };
    const auto outcome = test(dir / "x.tar", log.sink());
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->files, 2u);
    EXPECT_EQ(log.updates.back().name, "b.txt");  // the catalogue's name
}

TEST(TestArchive, CancelReturnsTheCountsSoFar) {
    const TempDir dir;
    write_zip(dir / "x.zip",
              plan_of({stored_member("a.txt", "alpha"), stored_member("big.bin", filler(3'000'000)),
                       stored_member("c.txt", "c")}));
    CancelFlag cancel{false};
    ProgressLog log;
    // The flag is raised from inside the job's own progress call, at the first update for big.bin,
    // so the job stops part way through that member.
    log.on_update = [&](const ProgressUpdate& u) {
        if (u.name == "big.bin") cancel = true;
    };
    auto outcome = test_archive((dir / "x.zip").string(), log.sink(), cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->status, engine::JobStatus::Cancelled);
    // Only a.txt was finished, so big.bin is missing from the file count, but the part of it
    // already read is in the byte count, which is therefore above the 5 bytes of a.txt.
    EXPECT_EQ(outcome->files, 1u);
    EXPECT_EQ(outcome->bytes, log.updates.back().bytes_done);
    EXPECT_GT(outcome->bytes, 5u);

    // Seen before the first entry: nothing counted.
    outcome = test_archive((dir / "x.zip").string(), {}, cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // The flag is still true from the first run. The archive size is filled in even though no
    // member was read.
    EXPECT_EQ(*outcome, (JobOutcome{engine::JobStatus::Cancelled,
                                    {},
                                    std::nullopt,
                                    0,
                                    0,
                                    fs::file_size(dir / "x.zip"),
                                    0}));
}

TEST(TestArchive, PendingReclaimIsRefused) {
    const TempDir dir;
    write_zip(dir / "j.zip", plan_of({stored_member("a.txt", "alpha")}));
    // The archive must exist before its identity can be taken. The sample journal is then pointed
    // at this archive, by path and by identity, and stored at the path derived from it, so the job
    // finds a pending operation that belongs to this very file.
    Journal journal = sample_journal(dir.path());
    journal.source = dir / "j.zip";
    journal.source_identity = *path_identity(dir / "j.zip");
    ASSERT_TRUE(write_journal(journal_path_for(dir / "j.zip"), journal));
    const auto outcome = test(dir / "j.zip");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "Resume the reclaim operation before testing this archive");
}

// Every corpus archive that opens is tested and extracted: the integrity test and the
// extraction agree, and a failed extraction leaves only the files before the bad one.
TEST(TestArchive, PeerCorpus) {
    const std::string failed = "Archive integrity test failed: ";
    // Expected result by file name: status, file count and byte count, or the whole error text.
    const std::map<std::string, std::string> expected = {
        {"go-no-datadesc-sig.zip", "completed 2 8"},
        {"test_compat_gzip_1.tgz", "completed 6 18"},
        {"test_compat_gzip_2.tgz", "completed 6 18"},
        {"test_compat_mac-1.tar", "completed 6 900"},
        {"test_compat_plexus_archiver_tar.tar", "completed 1 177"},
        {"test_compat_star_acl_posix1e.tar", "completed 2 0"},
        {"test_compat_tar_directory_1.tar", "completed 1 1"},
        {"test_compat_zip_1.zip", "completed 2 231"},
        {"test_compat_zip_2.zip", "completed 2 6"},
        {"test_compat_zip_3.zip", "completed 1 1030"},
        {"test_compat_zip_4.zip", "completed 3 12"},
        {"test_compat_zip_5.zip", "completed 12 227987"},
        {"test_compat_zip_6.zip", "completed 1 11"},
        {"test_compat_zip_8.zip", "completed 1 14"},
        {"test_read_format_gtar_redundant_L.tar", "completed 1 3"},
        {"test_read_format_tar_concatenated.tar", "completed 1 0"},
        {"test_read_format_tar_empty_pax.tar", "completed 0 0"},
        {"test_read_format_zip.zip", failed + "ZIP member CRC-32 mismatch: file2"},
        {"test_read_format_zip_7075_utf8_paths.zip", "completed 4 36"},
        {"test_read_format_zip_comment_stored_1.zip", "completed 2 23"},
        {"test_read_format_zip_comment_stored_2.zip", "completed 2 81537"},
        {"test_read_format_zip_filename_cp866.zip", "completed 2 12"},
        {"test_read_format_zip_jar.jar", "completed 0 0"},
        {"test_read_format_zip_mac_metadata.zip", "completed 2 295"},
        {"test_read_format_zip_nofiletype.zip", "completed 1 6"},
        {"test_read_format_zip_padded1.zip", "completed 2 12"},
        {"test_read_format_zip_padded2.zip", "completed 2 12"},
        {"test_read_format_zip_sfx", "completed 2 23"},
        {"test_read_format_zip_size_exceeds_declared_stored.zip",
         failed + "ZIP member is larger than its declared size: first"},
        // The directory claims 4 GiB more than the member holds.
        {"test_read_format_zip_uncompressed_size_off_by_4gib.zip",
         failed + "ZIP member size mismatch: hello.txt"},
        {"test_read_format_zip_with_invalid_traditional_eocd.zip", "completed 2 0"},
        {"test_read_format_zip_zip64a.zip", "completed 1 6"},
        {"test_read_format_zip_zip64b.zip", "completed 1 6"},
        {"test_write_disk_mac_metadata.tar.gz", "completed 2 295"},
    };
    std::map<std::string, std::string> tested;
    for (const auto& item : fs::directory_iterator(QUARN_CORPUS_DIR)) {
        const std::string name = item.path().filename().string();
        // An archive that doesn't open is left out of the results rather than failed here. If it
        // is listed above, the comparison of the two maps at the end reports it as missing.
        if (!open_archive(item.path().string())) continue;
        SCOPED_TRACE(name);
        const auto outcome = test(item.path());
        tested[name] = outcome ? std::string(status_text(outcome->status)) + " " +
                                     std::to_string(outcome->files) + " " +
                                     std::to_string(outcome->bytes)
                               : outcome.error().to_string();

        const TempDir dir;
        const auto extracted = extract_archive(item.path().string(), (dir / "out").string(), false,
                                               {}, CancelFlag{false});
        if (outcome) {
            ASSERT_TRUE(extracted) << extracted.error().to_string();
            EXPECT_EQ(extracted->files, outcome->files);
            EXPECT_EQ(extracted->bytes, outcome->bytes);
        } else {
            // The same cause; a size the reader finds wrong has extraction's own message
            // in front of it.
            ASSERT_FALSE(extracted);
            // Drops the test's own prefix, so that "Archive integrity test failed: ZIP member
            // CRC-32 mismatch: file2" leaves "ZIP member CRC-32 mismatch: file2".
            const std::string cause = outcome.error().to_string().substr(failed.size());
            const std::string extraction = extracted.error().to_string();
            // Compares just the tail of the extraction's message, as its beginning may differ. The
            // min keeps the subtraction from wrapping round when that message is shorter than the
            // cause.
            EXPECT_EQ(
                extraction.substr(extraction.size() - std::min(extraction.size(), cause.size())),
                cause);
            // The expected failures end in ": " and the member's name, so the text after the last
            // such mark is the file that must not be left in the output folder.
            const std::string member = tested[name].substr(tested[name].rfind(": ") + 2);
            EXPECT_FALSE(fs::exists(dir / "out" / member));
        }
    }
    // Comparing whole maps also catches a corpus archive that opens but has no expected entry.
    EXPECT_EQ(tested, expected);
}

}  // namespace
}  // namespace quarn::engine
