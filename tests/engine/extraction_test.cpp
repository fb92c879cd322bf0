/*
 * Extracts ZIP and TAR archives made in temporary folders and checks the outcome, the progress
 * reports and the exact tree of files written. Archives come from other tools, to compare results
 * with theirs, or from builders that let a test set a wrong size, checksum or header. Most tests
 * go through extract(), while a few drive the copying of a single entry directly with prepared
 * chunks. Progress callbacks serve as hooks into a running job: they cancel it, rewrite the
 * archive or put a file in its way at a known point. After a failure the expectation is the same
 * throughout: completed files stay, partial ones are gone and files of the user are untouched.
 */
#include <functional>

#include <gtest/gtest.h>

#include <utility>

#include "engine/entry_copy.hpp"
#include "engine/job_helpers.hpp"
#include "engine/journal.hpp"
#include "engine/journal_fixtures.hpp"
#include "engine/operations.hpp"
#include "platform/fault.hpp"
#include "support/system_texts.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
using namespace quarn::testing;

// The `false` leaves reclaim mode off, so the archive is only read; tests of reclaiming or
// cancelling call extract_archive() themselves.
Result<JobOutcome> extract(const fs::path& archive, const fs::path& destination,
                           const ProgressSink& sink = {}) {
    const CancelFlag cancel{false};
    return extract_archive(archive.string(), destination.string(), false, sink, cancel);
}

// Pseudo-random bytes that hardly compress, so that deflated data stays large. The same size and
// seed give the same bytes again, which lets a test rebuild the expected content instead of
// keeping it. The top byte of the state is used: seed 7 steps to 3'429'651'764, so its first byte
// is 204.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string data(size, '\0');
    for (char& c : data) {
        seed = seed * 1'103'515'245u + 12'345u;
        c = static_cast<char>(seed >> 24);
    }
    return data;
}

// A tree with nested and empty folders, empty files and (optionally) non-ASCII names.
void make_tree(const fs::path& root, bool non_ascii) {
    fs::create_directories(root / "nested" / "deeper" / "deepest");
    fs::create_directories(root / "empty_folder");
    write_file(root / "a.txt", "alpha\n");
    write_file(root / "empty.txt", "");
    write_file(root / "nested" / "deeper" / "deepest" / "data.bin", pattern(300'000, 7));
    write_file(root / "nested" / "text.txt", std::string(100'000, 'z'));
    if (non_ascii) {
        fs::create_directories(root / "\u00dcn\u00efc\u00f6d\u00e9");
        write_file(root / "\u00dcn\u00efc\u00f6d\u00e9" / "na\u00efve caf\u00e9.txt", "caf\u00e9");
        write_file(root / "\u00dcn\u00efc\u00f6d\u00e9" / "\u65e5\u672c\u8a9e.txt", "nihongo");
    }
}

// By the rules of the shell, the locale setting applies to the first command of a chain and the
// redirection to its last one.
std::string in(const fs::path& folder, const std::string& command) {
    return "cd " + shell_quote(folder.string()) + " && LC_ALL=C.UTF-8 " + command + " 2>&1";
}

constexpr const char* kPythonZip = R"(
import os, sys, zipfile
source, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk(source):
        dirs.sort()
        z.write(root, root + '/')
        for name in sorted(files):
            z.write(os.path.join(root, name))
)";

// One archive made by another tool, together with the command whose extraction ours must equal.
// Both commands run in the same fresh work folder.
struct PeerCase {
    std::string label;
    bool non_ascii;
    std::string archive;        // file name in the work folder
    std::string make;           // run in the work folder, which holds tree/
    std::string extract;        // the peer's extraction into peer/, run in the work folder
    std::string root = "tree";  // where the tree lands under the destination
};

TEST(ExtractArchive, MatchesPeerExtraction) {
    QUARN_REQUIRE_PEERS();
    const std::vector<PeerCase> cases = {
        {"Python zipfile", true, "py.zip", "python3 -c " + shell_quote(kPythonZip) + " tree py.zip",
         "unzip -q py.zip -d peer"},
        // UTF-8 names without flag bit 11, which unzip reads as UTF-8 (Unix host).
        {"Info-ZIP zip", true, "info.zip", "zip -q -r info.zip tree", "unzip -q info.zip -d peer"},
        {"7-Zip", true, "seven.zip", "7z a -tzip -bd seven.zip tree >/dev/null",
         "unzip -q seven.zip -d peer"},
        {"GNU tar", true, "gnu.tar", "tar -cf gnu.tar tree",
         "mkdir peer && tar -xf gnu.tar -C peer"},
        {"GNU tar -z", true, "gnu.tar.gz", "tar -czf gnu.tar.gz tree",
         "mkdir peer && tar -xzf gnu.tar.gz -C peer"},
        // Names "./", "./a.txt", ...: the contents land in the destination itself.
        {"GNU tar -z of a folder's contents", true, "dot.tgz", "tar -czf dot.tgz -C tree .",
         "mkdir peer && tar -xzf dot.tgz -C peer", ""},
        // Text after the gzip member, behind the TAR's end: GNU tar warns and exits 2.
        {"gzip and junk", true, "junk.tgz",
         "tar -cf t.tar tree && gzip -c t.tar > junk.tgz && echo junk >> junk.tgz",
         "mkdir peer && bsdtar -xf junk.tgz -C peer"},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir work;
        // The tree is made before the commands run, because c.make packs it by its relative name,
        // tree.
        make_tree(work / "tree", c.non_ascii);
        const auto made = run_command(in(work.path(), c.make));
        ASSERT_EQ(made.status, 0) << made.output;
        const auto peer = run_command(in(work.path(), c.extract));
        ASSERT_EQ(peer.status, 0) << peer.output;

        const auto outcome = extract(work / c.archive, work / "quarn");
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
        EXPECT_EQ(outcome->files, c.non_ascii ? 6u : 4u);
        // The plain files hold 6 + 0 + 300'000 + 100'000 = 400'006 bytes. The two with non-ASCII
        // names add 5 ("café" in UTF-8) and 7 ("nihongo").
        EXPECT_EQ(outcome->bytes, c.non_ascii ? 400'006u + 5u + 7u : 400'006u);
        EXPECT_EQ(outcome->archive_size, fs::file_size(work / c.archive));
        EXPECT_EQ(outcome->destination, work / "quarn");
        // The comparison with the peer shows that both tools place the files alike; the one with
        // the source tree below would also catch a mistake they share.
        const auto diff = run_command(in(work.path(), "diff -r peer quarn"));
        EXPECT_EQ(diff.status, 0) << diff.output;
        EXPECT_EQ(tree_of(work / "quarn" / c.root), tree_of(work / "tree"));
    }
}

ZipPlan plan_of(std::vector<ZipMember> members) {
    ZipPlan plan;
    plan.members = std::move(members);
    return plan;
}

// `mysqldump | zip dump.zip -`: Info-ZIP names the member "-" and records the pipe's
// mode (FIFO) for ordinary data; extracted and reclaimed as the file unzip gives.
TEST(ExtractArchive, MemberZipWroteFromAPipe) {
    QUARN_REQUIRE_PEERS();
    const TempDir dir;
    const auto made = run_command("cd " + shell_quote(dir.path().string()) +
                                  " && printf 'line one\\nline two\\n' | zip -q dump.zip -");
    ASSERT_EQ(made.status, 0) << made.output;
    // The status of this command is not looked at; the check of the exact text below stands in for
    // it, so that a failed unzip cannot become the expected value.
    const std::string peer =
        run_command("unzip -p " + shell_quote((dir / "dump.zip").string()) + " -").output;
    ASSERT_EQ(peer, "line one\nline two\n");
    const auto outcome = extract(dir / "dump.zip", dir / "out");
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(read_file(dir / "out" / "-"), peer);
    const CancelFlag cancel{false};
    // Reclaim mode consumes the archive, so this run has to come after the plain extraction and
    // after unzip has read it.
    const auto reclaimed = extract_archive((dir / "dump.zip").string(),
                                           (dir / "reclaimed").string(), true, {}, cancel);
    ASSERT_TRUE(reclaimed) << reclaimed.error().to_string();
    EXPECT_EQ(read_file(dir / "reclaimed" / "-"), peer);
}

TEST(ExtractArchive, EmptyArchivesCompleteWithNothing) {
    const TempDir dir;
    write_zip(dir / "empty.zip", ZipPlan{});
    // Two blocks of 512 zero bytes are the end mark of a TAR, so this is a valid archive without
    // entries, unlike the file of no bytes below.
    write_file(dir / "empty.tar", std::string(1024, '\0'));
    for (const char* name : {"empty.zip", "empty.tar"}) {
        SCOPED_TRACE(name);
        // Neither level of this path exists, so the job has to create both even though it has
        // nothing to write into them.
        const fs::path destination = dir / (std::string(name) + ".out") / "deeper";
        const auto outcome = extract(dir / name, destination);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
        EXPECT_EQ(outcome->files, 0u);
        EXPECT_EQ(outcome->bytes, 0u);
        EXPECT_TRUE(fs::is_directory(destination));
    }
    // A file of no bytes is no archive (a failed download or copy, as a rule).
    write_file(dir / "zero-bytes.tar", "");
    const auto empty = extract(dir / "zero-bytes.tar", dir / "zero.out");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(),
              "Unsupported or damaged archive. Choose a ZIP or TAR archive.: The file is empty");
    // The archive is refused before its destination is made.
    EXPECT_FALSE(fs::exists(dir / "zero.out"));
}

TEST(ExtractArchive, WritesEntriesWithProgressPerChunk) {
    const TempDir dir;
    // Large enough to be written in several chunks, so that the order and the step size of the
    // reports can be checked.
    const std::string big = pattern(2'500'000, 3);
    write_zip(dir / "x.zip",
              plan_of({directory_member("d/"), stored_member("d/empty.txt", ""),
                       deflated_member("d/big.bin", big), stored_member("c.txt", "charlie")}));
    fs::create_directories(dir / "out" / "d");  // an existing folder for a folder entry is fine
    ProgressLog log;
    const auto outcome = extract(dir / "x.zip", dir / "out", log.sink());
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // Three files are counted, the empty one included, but not the folder: 2'500'000 + 0 + 7 bytes
    // ("charlie"). No output archive belongs to an extraction, hence the nullopt.
    EXPECT_EQ(*outcome, (JobOutcome{engine::JobStatus::Completed, dir / "out", std::nullopt, 3,
                                    2'500'007, fs::file_size(dir / "x.zip"), 0}));
    EXPECT_EQ(read_file(dir / "out" / "d" / "empty.txt"), "");
    EXPECT_EQ(read_file(dir / "out" / "d" / "big.bin"), big);
    EXPECT_EQ(read_file(dir / "out" / "c.txt"), "charlie");

    // Only data chunks report: none for the folder or the empty file.
    ASSERT_GE(log.updates.size(), 4u);
    for (const ProgressUpdate& u : log.updates) {
        EXPECT_EQ(u.stage, engine::Stage::Extract);
        EXPECT_EQ(u.detail, "Writing directly to destination");
        EXPECT_EQ(u.total, 4u);
        EXPECT_EQ(u.bytes_total, 2'500'007u);
        EXPECT_EQ(u.archive_size, fs::file_size(dir / "x.zip"));
        EXPECT_EQ(u.reclaimed, 0u);
        EXPECT_NE(u.name, "d/empty.txt");
    }
    // All reports but the last belong to big.bin, which is entry 3 of 4: the folder and the empty
    // file before it are counted in the position although they report nothing.
    for (std::size_t i = 0; i + 1 < log.updates.size(); ++i) {
        EXPECT_EQ(log.updates[i].name, "d/big.bin");
        EXPECT_EQ(log.updates[i].current, 3u);
        EXPECT_LE(log.updates[i].bytes_done, 2'500'000u);
        if (i > 0) {
            EXPECT_GT(log.updates[i].bytes_done, log.updates[i - 1].bytes_done);
            // No report may cover more than one chunk, so a caller hears of progress, and can
            // cancel, at least that often.
            EXPECT_LE(log.updates[i].bytes_done - log.updates[i - 1].bytes_done, kChunkSize);
        }
    }
    // The last but one report closes big.bin at exactly its size; the last one then adds the seven
    // bytes of c.txt.
    EXPECT_EQ(log.updates[log.updates.size() - 2].bytes_done, 2'500'000u);
    EXPECT_EQ(log.updates.back(),
              (ProgressUpdate{Stage::Extract, "c.txt", "Writing directly to destination", 4, 4,
                              2'500'007, 2'500'007, fs::file_size(dir / "x.zip"), 0}));
}

TEST(ExtractArchive, TarEntriesAndFolders) {
    const TempDir dir;
    write_file(dir / "x.tgz", gzip_bytes(tar_bytes({tar_folder("d/"), tar_file("d/a.txt", "alpha"),
                                                    tar_folder("d/e/"), tar_file("b.txt", "")})));
    ProgressLog log;
    const auto outcome = extract(dir / "x.tgz", dir / "out", log.sink());
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->files, 2u);
    EXPECT_EQ(outcome->bytes, 5u);
    EXPECT_EQ(tree_of(dir / "out"),
              (std::map<std::string, std::string>{
                  {"d", "<dir>"}, {"d/a.txt", "alpha"}, {"d/e", "<dir>"}, {"b.txt", ""}}));
    // Of the four entries only d/a.txt has data. It stands second, so there is a single report, at
    // position 2 of 4.
    ASSERT_EQ(log.updates.size(), 1u);
    EXPECT_EQ(log.updates[0].current, 2u);
    EXPECT_EQ(log.updates[0].total, 4u);
}

// Members whose data disagrees with the directory: the job fails, the entries before
// it stay, and nothing is left of the one that failed. A size the reader finds wrong
// shows the extraction's own message, with the reader's as its cause.
TEST(ExtractArchive, DamagedMemberLeavesNoPartialFile) {
    const std::string longer_message = "Extracted file exceeds its declared archive size: ";
    const std::string shorter_message = "Extracted size does not match archive metadata: ";
    // The data has six bytes, but the declared size is five and the checksum is that of the first
    // five. The checksum therefore fits what a reader stopping at the declared size would see, and
    // just the surplus byte gives the damage away.
    ZipMember longer = stored_member("bad.txt", "hello!");
    longer.size = 5;
    longer.crc32 = crc32_of(to_bytes("hello"));
    // The reverse: four bytes of data under a declared size of five and the checksum of the full
    // word. The expected error names the size, so the shortage has to be noticed ahead of the
    // checksum.
    ZipMember shorter = stored_member("bad.txt", "hell");
    shorter.size = 5;
    shorter.crc32 = crc32_of(to_bytes("hello"));
    ZipMember corrupt = stored_member("bad.txt", "hello");
    // "hello" becomes "heXlo": the length is still right, so the checksum alone can tell.
    corrupt.data[2] = 'X';
    ZipMember deflate_corrupt = deflated_member("bad.txt", pattern(3'000'000, 9));
    // One flipped bit in the middle of the compressed data. Its effect depends on what the bit
    // meant there: the decoder may stop, or go on and give the wrong bytes or the wrong length,
    // which is why four messages are accepted.
    deflate_corrupt.data[deflate_corrupt.data.size() / 2] ^= 0x10;

    const struct {
        std::string label;
        ZipMember member;
        std::vector<std::string> errors;  // one of these
    } cases[] = {
        {"one byte longer",
         longer,
         {longer_message + "ZIP member is larger than its declared size: bad.txt"}},
        {"one byte shorter", shorter, {shorter_message + "ZIP member size mismatch: bad.txt"}},
        {"stored CRC mismatch", corrupt, {"ZIP member CRC-32 mismatch: bad.txt"}},
        {"damaged deflate data",
         deflate_corrupt,
         {"ZIP member CRC-32 mismatch: bad.txt", "ZIP member data is damaged: bad.txt",
          shorter_message + "ZIP member size mismatch: bad.txt",
          longer_message + "ZIP member is larger than its declared size: bad.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        // The damaged member stands between two good ones, so the test sees both that the earlier
        // file stays and that the later one is not started.
        write_zip(dir / "x.zip", plan_of({stored_member("a.txt", "alpha"), c.member,
                                          stored_member("z.txt", "zulu")}));
        const auto outcome = extract(dir / "x.zip", dir / "out");
        ASSERT_FALSE(outcome);
        const std::string error = outcome.error().to_string();
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
        EXPECT_EQ(tree_of(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
    }
}

// The size checks of the copy itself, for readers that do not check sizes.
TEST(WriteNewFile, EnforcesTheDeclaredSize) {
    const struct {
        std::string label;
        std::vector<std::string> chunks;
        std::uint64_t expected;
        std::string error;
        std::size_t updates;
    } cases[] = {
        {"exact", {"hel", "lo"}, 5, "", 2},
        {"one byte longer in its own chunk",
         {"hello", "!"},
         5,
         "Extracted file exceeds its declared archive size",
         1},
        {"one byte longer in one chunk",
         {"hello!"},
         5,
         "Extracted file exceeds its declared archive size",
         0},
        {"shorter", {"hell"}, 5, "Extracted size does not match archive metadata", 1},
        {"empty but declared", {}, 1, "Extracted size does not match archive metadata", 0},
        {"empty", {}, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        ChunkReader reader(c.chunks);
        ProgressLog log;
        ProgressUpdate progress;
        // Stands for 100 bytes written by earlier entries. Reports have to continue from there: in
        // the exact case "hel" gives 103 and "lo" gives 105.
        progress.bytes_done = 100;
        const CancelFlag cancel{false};
        ChunkBuffer buffer;
        const auto written = write_new_file(reader, dir / "out.bin", c.expected, progress,
                                            log.sink(), cancel, buffer.span());
        EXPECT_EQ(log.updates.size(), c.updates);
        // An empty error text marks the cases that must succeed.
        if (c.error.empty()) {
            ASSERT_TRUE(written) << written.error().to_string();
            EXPECT_EQ(*written, c.expected);
            EXPECT_EQ(fs::file_size(dir / "out.bin"), c.expected);
            // An entry of size 0 succeeds without a report, so there is no last one to look at.
            if (!log.updates.empty()) {
                EXPECT_EQ(log.updates.back().bytes_done, 100 + c.expected);
            }
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().to_string(), c.error);
            EXPECT_FALSE(fs::exists(dir / "out.bin"));
        }
    }
}

TEST(WriteNewFile, NeverOpensAnExistingFileAndKeepsItOnFailure) {
    const TempDir dir;
    write_file(dir / "out.bin", "mine");
    ChunkReader reader({"data"});
    const CancelFlag cancel{false};
    ChunkBuffer buffer;
    // Four bytes are declared and four are delivered, so the file already there is the one reason
    // to fail.
    const auto written = write_new_file(reader, dir / "out.bin", 4, {}, {}, cancel, buffer.span());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileExists));
    // The removal after a failure may only concern a file this call has created; otherwise a
    // refused create would delete the user's file.
    EXPECT_EQ(read_file(dir / "out.bin"), "mine");

    // A reader error removes the new file; the reader's message comes through unchanged.
    FailingReader failing("some", "ZIP member CRC-32 mismatch: x");
    // Ten bytes are declared and not delivered, yet the reader's own error comes back and not the
    // one about the size.
    const auto failed = write_new_file(failing, dir / "new.bin", 10, {}, {}, cancel, buffer.span());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "ZIP member CRC-32 mismatch: x");
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
}

TEST(CopyEntryData, ReturnsSizeCrcAndSha256) {
    const TempDir dir;
    // copy_entry_data() writes into a file that the caller has opened, whereas write_new_file()
    // makes the file and removes it on failure.
    auto file = platform::File::create_new(dir / "out.bin");
    ASSERT_TRUE(file);
    ChunkReader reader({"hello ", "world"});
    const CancelFlag cancel{false};
    ChunkBuffer buffer;
    const auto record =
        copy_entry_data(reader, *file, 11, {}, {}, cancel, buffer.span(), Digests::All);
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_EQ(record->size, 11u);
    EXPECT_EQ(record->crc32, crc32_of(to_bytes("hello world")));
    EXPECT_EQ(formats::to_hex(record->sha256),
              "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
    EXPECT_EQ(read_file(dir / "out.bin"), "hello world");
}

TEST(ExtractArchive, CancelDuringLargeFileRemovesIt) {
    const TempDir dir;
    write_zip(dir / "x.zip", plan_of({stored_member("a.txt", "alpha"),
                                      stored_member("big.bin", pattern(3'000'000, 5)),
                                      stored_member("z.txt", "zulu")}));
    CancelFlag cancel{false};
    ProgressLog log;
    log.on_update = [&](const ProgressUpdate& u) {
        // Raised at the first report for big.bin, when part of its 3'000'000 bytes is already on
        // disk and has to be removed again.
        if (u.name == "big.bin") cancel = true;
    };
    const auto outcome = extract_archive((dir / "x.zip").string(), (dir / "out").string(), false,
                                         log.sink(), cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->status, engine::JobStatus::Cancelled);
    // The outcome counts completed entries alone: a.txt with its five bytes, and nothing of the
    // chunk of big.bin that was written and removed.
    EXPECT_EQ(outcome->files, 1u);
    EXPECT_EQ(outcome->bytes, 5u);
    EXPECT_EQ(log.updates.size(), 2u);  // a.txt, then the first chunk of big.bin
    EXPECT_EQ(tree_of(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
}

TEST(ExtractArchive, CancelBeforeTheFirstEntry) {
    const TempDir dir;
    write_zip(dir / "x.zip", plan_of({stored_member("a.txt", "alpha")}));
    write_file(dir / "x.tar", tar_bytes({tar_file("a.txt", "alpha")}));
    for (const char* name : {"x.zip", "x.tar"}) {
        SCOPED_TRACE(name);
        // Set before the job starts, so the check for cancelling has to come before the first
        // entry, for both formats.
        const CancelFlag cancel{true};
        const fs::path out = dir / (std::string(name) + ".out");
        const auto outcome =
            extract_archive((dir / name).string(), out.string(), false, {}, cancel);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        // The destination folder has been made and the size of the archive is known by then, so
        // both are in the outcome while files and bytes stay 0.
        EXPECT_EQ(*outcome, (JobOutcome{engine::JobStatus::Cancelled, out, std::nullopt, 0, 0,
                                        fs::file_size(dir / name), 0}));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// The archive is rewritten in place while its first entry is being written, as another
// program could do: the pass compares every later header with the catalogue.
TEST(ExtractArchive, TarChangedDuringExtraction) {
    // The first entry spans several chunks, which leaves time to patch the second header in the
    // file before the pass reads it.
    const std::string first = pattern(1'500'000, 11);
    const std::vector<TarEntry> entries = {tar_file("first.bin", first),
                                           tar_file("second.txt", "two")};
    const std::uint64_t second_header = tar_header_offset(entries, 1);
    // The patches replace the second header alone. A changed name or size must stop the job with
    // first.bin kept. A zero block in its place reads as the end of the archive and gives a normal
    // outcome with fewer files. The last case writes the same header back, which shows that
    // patching as such does no harm.
    const struct {
        std::string label;
        std::string patch;  // written over the second header
        std::string error;  // empty: the pass ends normally
        std::map<std::string, std::string> left;
    } cases[] = {
        {"renamed",
         tar_header(tar_file("renamed.txt", "two")),
         "TAR archive changed during extraction",
         {{"first.bin", first}}},
        {"resized",
         tar_header(tar_file("second.txt", "two!")),
         "TAR archive changed during extraction",
         {{"first.bin", first}}},
        {"now non-UTF-8",
         tar_header(tar_file("second\xFF", "two")),
         "TAR archive changed during extraction",
         {{"first.bin", first}}},
        {"ends earlier", std::string(512, '\0'), "", {{"first.bin", first}}},
        {"unchanged", tar_header(entries[1]), "", {{"first.bin", first}, {"second.txt", "two"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        write_file(dir / "x.tar", tar_bytes(entries));
        ProgressLog log;
        log.on_update = [&](const ProgressUpdate& u) {
            // True while the first entry is still incomplete, so its last report no longer
            // patches. Earlier reports may write the same bytes again, which changes nothing.
            if (u.current == 1 && u.bytes_done < first.size())
                patch_file(dir / "x.tar", second_header, c.patch);
        };
        const auto outcome = extract(dir / "x.tar", dir / "out", log.sink());
        if (c.error.empty()) {
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            // The expected trees hold files and no folders, so their size is also the number of
            // files.
            EXPECT_EQ(outcome->files, c.left.size());
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().to_string(), c.error);
        }
        EXPECT_EQ(tree_of(dir / "out"), c.left);
    }
}

// A TAR.GZ long enough for its listing to leave checkpoints: extraction decodes it in
// pieces on every core and writes the same files. Rewritten between the listing and
// the extraction, it fails where the new bytes stop fitting or at the trailer.
TEST(ExtractArchive, LargeTarGzDecodedInPieces) {
    // Text that repeats compresses well and the noise after it hardly at all, so the compressed
    // stream has stretches of very different density.
    std::string text;
    while (text.size() < 6'000'000)
        text += "line " + std::to_string(text.size() % 9973) + " of a text that repeats\n";
    const std::vector<TarEntry> entries = {
        tar_file("text.txt", text), tar_file("noise.bin", pattern(5'000'000, 3)),
        tar_file("small/a.txt", "alpha"), tar_file("tail.bin", pattern(3'000'000, 4))};
    std::vector<TarEntry> changed = entries;
    // Same name and same size with another seed: the headers still agree with the listing, so the
    // change can be noticed just in the compressed data or its checksum.
    changed[1] = tar_file("noise.bin", pattern(5'000'000, 5));
    const std::map<std::string, std::string> expected = {{"text.txt", text},
                                                         {"noise.bin", pattern(5'000'000, 3)},
                                                         {"small", "<dir>"},
                                                         {"small/a.txt", "alpha"},
                                                         {"tail.bin", pattern(3'000'000, 4)}};
    const TempDir dir;
    write_file(dir / "x.tgz", gzip_bytes(tar_bytes(entries)));
    const auto outcome = extract(dir / "x.tgz", dir / "out");
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->files, 4u);
    // Compared as a whole: a failure report of megabytes of text would help no one.
    EXPECT_TRUE(tree_of(dir / "out") == expected);

    ProgressLog log;
    bool rewritten = false;
    log.on_update = [&](const ProgressUpdate&) {
        // The first report comes after the listing, so what the listing recorded belongs to the
        // old bytes. std::exchange returns the previous value and sets the flag, so the file is
        // rewritten once.
        if (!std::exchange(rewritten, true))
            write_file(dir / "x.tgz", gzip_bytes(tar_bytes(changed)));
    };
    const auto again = extract(dir / "x.tgz", dir / "again", log.sink());
    ASSERT_FALSE(again);
    const std::string error = again.error().to_string();
    // Which message comes depends on where decoding meets bytes that no longer fit: inside the
    // compressed data, at its end, or at the checksum behind it.
    EXPECT_TRUE(error.find("gzip CRC-32 mismatch") != std::string::npos ||
                error.find("DEFLATE data is damaged") != std::string::npos ||
                error.find("gzip stream is truncated") != std::string::npos)
        << error;
}

TEST(ExtractArchive, TarWithMoreEntriesThanListed) {
    const std::string first = pattern(1'500'000, 13);
    const std::vector<TarEntry> entries = {tar_file("first.bin", first)};
    const TempDir dir;
    write_file(dir / "x.tar", tar_bytes(entries));
    ProgressLog log;
    log.on_update = [&](const ProgressUpdate& u) {
        // Index 1 is one past the single entry, which is where the end mark of the archive stands.
        // Writing a header there makes the pass find an entry the listing did not have.
        if (u.bytes_done < first.size())
            patch_file(dir / "x.tar", tar_header_offset(entries, 1),
                       tar_header(tar_file("extra.txt", "")));
    };
    const auto outcome = extract(dir / "x.tar", dir / "out", log.sink());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "TAR archive changed during extraction");
    // The entry that was listed stays, and the additional one is not created.
    EXPECT_EQ(tree_of(dir / "out"), (std::map<std::string, std::string>{{"first.bin", first}}));
}

TEST(ExtractArchive, RefusedBeforeAnythingIsCreated) {
    const TempDir dir;
    write_zip(dir / "x.zip",
              plan_of({stored_member("a.txt", "alpha"), stored_member("b.txt", "b")}));

    // A recovery journal beside the archive.
    write_zip(dir / "j.zip", plan_of({stored_member("a.txt", "alpha")}));
    // The sample is pointed at this archive, with its path and its identity, so that the journal
    // really belongs to the file being extracted.
    Journal journal = sample_journal(dir.path());
    journal.source = dir / "j.zip";
    journal.source_identity = *path_identity(dir / "j.zip");
    ASSERT_TRUE(write_journal(journal_path_for(dir / "j.zip"), journal));
    auto outcome = extract(dir / "j.zip", dir / "out1");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "This archive has an unfinished reclaim operation. Use reclaim mode to resume.");
    EXPECT_FALSE(fs::exists(dir / "out1"));

    // A file already at an output path.
    fs::create_directory(dir / "out2");
    // The clash is with the second member. As a.txt is not written either, all output paths must
    // be checked before the first file is created.
    write_file(dir / "out2" / "b.txt", "mine");
    outcome = extract(dir / "x.zip", dir / "out2");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "A destination file already exists. Choose an empty folder: " +
                  (dir / "out2" / "b.txt").string());
    EXPECT_EQ(tree_of(dir / "out2"), (std::map<std::string, std::string>{{"b.txt", "mine"}}));

    // An archive that cannot be opened.
    write_file(dir / "bad.zip", "BZh9");
    outcome = extract(dir / "bad.zip", dir / "out3");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "Unsupported or damaged archive. Choose a ZIP or TAR archive.: BZIP2 and XZ archives "
              "are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.");
    EXPECT_FALSE(fs::exists(dir / "out3"));

    // A destination that is a file.
    write_file(dir / "out4", "file");
    outcome = extract(dir / "x.zip", dir / "out4");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "The extraction destination must be a folder.");

    // Empty texts.
    const CancelFlag cancel{false};
    // Called directly, since the empty text itself is the input under test, first for the archive
    // and then for the destination.
    outcome = extract_archive("", (dir / "out5").string(), false, {}, cancel);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "cannot make an empty path absolute");
    outcome = extract_archive((dir / "x.zip").string(), "", false, {}, cancel);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "cannot make an empty path absolute");
}

// A file that appears after the destination check is never overwritten.
TEST(ExtractArchive, OutputAppearingAfterTheCheckIsKept) {
    for (const char* name : {"x.zip", "x.tar"}) {
        SCOPED_TRACE(name);
        const TempDir dir;
        if (std::string(name) == "x.zip")
            write_zip(dir / name,
                      plan_of({stored_member("a.txt", "alpha"), stored_member("b.txt", "b")}));
        else
            write_file(dir / name, tar_bytes({tar_file("a.txt", "alpha"), tar_file("b.txt", "b")}));
        ProgressLog log;
        // The report for a.txt comes after the check of the destination and before b.txt is
        // created, so the new file lands exactly between the two.
        log.on_update = [&](const ProgressUpdate&) { write_file(dir / "out" / "b.txt", "mine"); };
        const auto outcome = extract(dir / name, dir / "out", log.sink());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().to_string(),
                  quarn::testing::system_text(quarn::testing::SystemText::FileExists));
        // a.txt was complete before the clash and stays; b.txt keeps the content the callback gave
        // it.
        EXPECT_EQ(tree_of(dir / "out"),
                  (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "mine"}}));
    }
}

// Every mutating step of an extraction fails once in turn: the job reports that
// failure, files it completed stay whole, nothing partial is left, and a file that was
// already in the destination is untouched.
TEST(ExtractArchive, CleansUpAfterAFailureAtEveryStep) {
    const TempDir dir;
    const std::string big = pattern(1'200'000, 17);
    write_zip(dir / "x.zip", plan_of({directory_member("d/"), deflated_member("d/a.bin", big),
                                      stored_member("b.txt", "bravo")}));
    // The tree of a run without a failure, with the file that was there before. It also serves as
    // the measure for what a failed run may leave.
    const std::map<std::string, std::string> complete = {
        {"d", "<dir>"}, {"d/a.bin", big}, {"b.txt", "bravo"}, {"keep.txt", "keep"}};
    bool finished = false;
    // Goes on until n lies beyond the last operation of a run, when the job succeeds and
    // `finished` ends the loop.
    for (std::uint64_t n = 1; n < 100 && !finished; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        const fs::path out = dir / ("out" + std::to_string(n));
        fs::create_directory(out);
        write_file(out / "keep.txt", "keep");
        platform::fault::arm(n);
        const auto outcome = extract(dir / "x.zip", out);
        // Disarmed before the tree is read, so that the checks and the next round's setup run
        // undisturbed.
        platform::fault::disarm();
        if (outcome) {
            finished = true;
            EXPECT_EQ(tree_of(out), complete);
            continue;
        }
        EXPECT_EQ(outcome.error().to_string(),
                  quarn::testing::system_text(quarn::testing::SystemText::InjectedFault));
        // A failed run may leave any part of the complete tree, but whatever is there must have
        // its full content: a cut d/a.bin or a temporary under another name fails here.
        for (const auto& [name, content] : tree_of(out)) {
            ASSERT_TRUE(complete.count(name)) << name;
            EXPECT_EQ(content, complete.at(name)) << name;
        }
    }
    // Proves that the loop ended with a complete run and not at its limit, so no step was left
    // out.
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace quarn::engine
