/*
 * Runs the ZIP creation job on real files in temporary folders and checks the outcome it reports,
 * the archive it writes and what is left on disk. Successful archives are read back through
 * members_of() and names_of(), or compared byte for byte with one streamed through the writer, and
 * several are also tested by unzip where the peer tools are available. Refusals and failures are
 * judged by the folder tree they leave behind. Some tests hook into platform::fault, which counts
 * mutating operations, to fail a chosen step or to change a source at a known moment. That state
 * outlives a call, so those tests disarm it again before they end.
 */
#include "engine/creation.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include <gtest/gtest.h>

#include "engine/fixed_settings_zip.hpp"
#include "engine/job_helpers.hpp"
#include "engine/operations.hpp"
#include "formats/zip_reader.hpp"
#include "formats/zip_writer.hpp"
#include "platform/fault.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
using namespace quarn::testing;

// A null `options` goes through create_zip(), so the plain entry point with its own defaults is
// tested too; a pointer goes through create_zip_with(). The cancel flag is a constant false, so
// tests about cancelling have to call the job directly with a flag of their own.
Result<JobOutcome> create(const std::vector<fs::path>& selection, const fs::path& destination,
                          const ProgressSink& sink = {}, const CreateOptions* options = nullptr) {
    std::vector<std::string> texts;
    for (const fs::path& path : selection)
        texts.push_back(path.string());
    const CancelFlag cancel{false};
    if (options != nullptr) return create_zip_with(texts, destination.string(), *options, sink, cancel);
    return create_zip(texts, destination.string(), sink, cancel);
}

// Reads the archive back with the project's own reader. If the reader cannot open it, the failure
// is recorded with the reader's message and the list comes back empty, so the calling test goes
// on.
std::vector<formats::ZipMemberInfo> members_of(const fs::path& zip) {
    auto file = platform::File::open_read(zip);
    EXPECT_TRUE(file);
    auto reader = formats::ZipReader::open(std::move(*file));
    EXPECT_TRUE(reader) << reader.error().to_string();
    return reader ? reader->members() : std::vector<formats::ZipMemberInfo>{};
}

// Keeps the reader's order, so comparing the result with a vector checks the order of the members
// as well as their names.
std::vector<std::string> names_of(const fs::path& zip) {
    std::vector<std::string> names;
    for (const formats::ZipMemberInfo& m : members_of(zip))
        names.push_back(m.name);
    return names;
}

// Returns "ok" for exit status 0 and the tool's output otherwise, so that EXPECT_EQ(peer(...),
// "ok") prints the tool's complaint when it fails. Standard error is merged in because complaints
// often go there, and the locale makes names outside ASCII read as UTF-8.
std::string peer(const std::string& command) {
    const auto result = run_command("LC_ALL=C.UTF-8 " + command + " 2>&1");
    return result.status == 0 ? std::string("ok") : result.output;
}

TEST(CreateZip, NamesOrderAndMemberSettings) {
    const TempDir dir;
    const fs::path photos = dir / "data" / "photos";
    fs::create_directories(photos / "sub");
    write_file(photos / "a.jpg", std::string(300'000, 'a'));
    // The content lengths matter below: 300'000 bytes here, 3 for "bee", 5 each for "lower" and
    // "upper", and 0 for the empty file.
    write_file(photos / "sub" / "b.jpg", "bee");
    fs::create_directories(dir / "data" / "mixed");
    write_file(dir / "data" / "mixed" / "a.txt", "lower");
    write_file(dir / "data" / "mixed" / "B.txt", "upper");
    write_file(dir / "data" / "mixed" / u8"caf\u00e9.txt", "");

    ProgressLog log;
    const fs::path zip = dir / "new" / "folder" / "out.zip";  // missing folders are created
    // Reproducible: the fixed time and modes, whatever the files are.
    CreateOptions reproducible;
    reproducible.reproducible = true;
    const auto outcome = create({photos, dir / "data" / "mixed"}, zip, log.sink(), &reproducible);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // Five files are counted and the three folder records are not. The bytes are the uncompressed
    // sizes: 300'000 + 3 + 5 + 5 + 0 = 300'013.
    EXPECT_EQ(*outcome, (JobOutcome{engine::JobStatus::Completed, zip.parent_path(), zip, 5,
                                    300'013, fs::file_size(zip), 0}));

    const std::vector<formats::ZipMemberInfo> members = members_of(zip);
    // Selections keep the order they were given in, so photos/ stands before mixed/. Inside a
    // folder the order is by byte value: "B.txt" (0x42) comes before "a.txt" (0x61). A folder's
    // record comes just before its contents.
    EXPECT_EQ(names_of(zip), (std::vector<std::string>{"photos/", "photos/a.jpg", "photos/sub/",
                                                       "photos/sub/b.jpg", "mixed/", "mixed/B.txt",
                                                       "mixed/a.txt", "mixed/caf\u00e9.txt"}));
    for (const formats::ZipMemberInfo& m : members) {
        SCOPED_TRACE(m.name);
        // Host system 3 is Unix in the ZIP format, which makes the upper 16 bits of external_attr
        // a Unix file mode; the mode checks below depend on it.
        EXPECT_EQ(m.host_system, 3);
        // A DOS date packs the day in bits 0-4, the month in bits 5-8 and the years since 1980
        // above them: day 1 + (month 1 << 5) + year 0 = 0x21.
        EXPECT_EQ(m.dos_date, 0x0021);  // 1980-01-01
        EXPECT_EQ(m.dos_time, 0x0000);  // 00:00:00
        // Bit 0 of the flags marks an encrypted member.
        EXPECT_EQ(m.flags & 0x0001, 0);
        // Bit 11 declares the name to be UTF-8. It is expected just where the name has a character
        // outside ASCII, so plain names stay without it.
        EXPECT_EQ((m.flags & 0x0800) != 0, m.name == "mixed/caf\u00e9.txt");
        if (m.is_dir()) {
            EXPECT_EQ(m.method, 0);
            // The upper half 0x41ED is octal 040755: a directory with rwxr-xr-x.
            EXPECT_EQ(m.external_attr, 0x41ED0000u);
            EXPECT_EQ(m.size, 0u);
        } else {
            EXPECT_EQ(m.method, 8);
            // The upper half 0x81A4 is octal 100644: a regular file with rw-r--r--.
            EXPECT_EQ(m.external_attr, 0x81A40000u);
        }
    }
    EXPECT_EQ(members[1].size, 300'000u);
    // 300'000 equal bytes shrink to far less than this, so the bound shows that the data was
    // really deflated and not merely labelled so.
    EXPECT_LT(members[1].compressed_size, 10'000u);
    EXPECT_EQ(members[7].size, 0u);  // an empty file is a deflate member of size 0

    // Progress: data chunks only, positions among all records.
    ASSERT_FALSE(log.updates.empty());
    // The first record, photos/, holds no data and reports nothing, so the first report is already
    // at position 2, photos/a.jpg.
    EXPECT_EQ(log.updates.front().current, 2u);
    // The last record, the empty file at position 8, has no data chunk either. The final report is
    // therefore for record 7 of 8, although all 300'013 bytes are done by then.
    EXPECT_EQ(log.updates.back(), (ProgressUpdate{Stage::Create, "mixed/a.txt", "Creating ZIP", 7,
                                                  8, 300'013, 300'013, 0, 0}));
    if (peers_available()) {
        EXPECT_EQ(peer("unzip -tq " + shell_quote(zip.string())), "ok");
    }
}

TEST(CreateZip, SingleFileEmptyFolderAndEmptyFile) {
    const TempDir dir;
    write_file(dir / "x.txt", "x");
    fs::create_directory(dir / "empty");
    write_file(dir / "zero.txt", "");
    struct Case {
        fs::path source;
        std::vector<std::string> names;
        std::uint64_t files;
    };
    for (const Case& c : {Case{dir / "x.txt", {"x.txt"}, 1}, Case{dir / "empty", {"empty/"}, 0},
                          Case{dir / "zero.txt", {"zero.txt"}, 1}}) {
        SCOPED_TRACE(c.source.string());
        // The extension is appended to the whole source name, as in x.txt.zip, which gives each
        // case a ZIP of its own beside its source and, for the folder, outside it.
        const fs::path zip = dir / (c.source.filename().string() + ".zip");
        const auto outcome = create({c.source}, zip);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(outcome->files, c.files);
        EXPECT_EQ(names_of(zip), c.names);
        // The archive has a single member in these cases, so index 0 is the source itself. A count
        // of one file means deflate (8), even for the empty file; the folder is stored (0).
        EXPECT_EQ(members_of(zip)[0].method, c.files == 1 ? 8 : 0);
        if (peers_available()) {
            EXPECT_EQ(peer("unzip -tq " + shell_quote(zip.string())), "ok");
        }
    }
}

TEST(CreateZip, DestinationInsideASelectedFolderIsNotIncluded) {
    const TempDir dir;
    fs::create_directory(dir / "src");
    write_file(dir / "src" / "a.txt", "a");
    // The new archive lies in the very folder being packed, so a walk of that folder could meet it
    // or a temporary of it. The expected names hold the folder and a.txt and nothing else.
    const auto outcome = create({dir / "src"}, dir / "src" / "self.zip");
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(names_of(dir / "src" / "self.zip"), (std::vector<std::string>{"src/", "src/a.txt"}));
}

TEST(CreateZip, RefusalsLeaveNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "its links, FIFO and Latin-1 file name are made with POSIX calls";
#else
    const TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    write_file(dir / "one" / "report.txt", "1");
    write_file(dir / "two" / "report.txt", "2");
    write_file(dir / "exists.zip", "old");
    write_file(dir / "a.zip", "source");
    fs::create_directory(dir / "real");
    // This link serves two cases: once as the selection itself and once as a folder on the way to
    // the destination.
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_directory(dir / "tree");
    write_file(dir / "tree" / "f.txt", "f");
    fs::create_symlink(dir / "tree" / "f.txt", dir / "tree" / "z-link");
    // A plain open of a FIFO for reading waits until a writer comes, so the type has to be refused
    // before the file is opened, or the job would hang here.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // 0xE9 would begin a three-byte UTF-8 sequence, but a dot follows, so the name is invalid at
    // byte 3, counted from 0 after "caf". The expected message shows that byte escaped as \xe9.
    write_file(dir / "caf\xE9.txt", "latin-1 name");

    // The parent folder does not exist yet, so a job that made folders before it refused would
    // change the tree and fail the comparison below.
    const fs::path fresh = dir / "not-yet" / "out.zip";
    const struct {
        std::string label;
        std::vector<std::string> selection;
        fs::path destination;
        std::string error;
    } cases[] = {
        {"duplicate names across selections",
         {(dir / "one" / "report.txt").string(), (dir / "two" / "report.txt").string()},
         fresh,
         "Duplicate archive path: report.txt"},
        {"destination exists",
         {(dir / "one").string()},
         dir / "exists.zip",
         "The destination archive already exists. Choose a new filename."},
#ifdef _WIN32
        // Windows sees one name, so the new A.ZIP is the source a.zip.
        {"destination among sources",
         {(dir / "a.zip").string()},
         dir / "A.ZIP",
         "The destination archive is included in its own source selection"},
#endif
        {"selected symlink",
         {(dir / "link").string()},
         fresh,
         "Symlinks and junctions are not supported: " + (dir / "link").string()},
        {"symlink inside a selected folder",
         {(dir / "tree").string()},
         fresh,
         "Symlinks and junctions are not supported: " + (dir / "tree" / "z-link").string()},
        {"destination through a symlink",
         {(dir / "one").string()},
         dir / "link" / "out.zip",
         "Symlinks and junctions are not supported: " + (dir / "link").string()},
        {"FIFO",
         {(dir / "pipe").string()},
         fresh,
         "Unsupported source file type: " + (dir / "pipe").string()},
        {"non-UTF-8 name",
         {(dir / "caf\xE9.txt").string()},
         fresh,
         "Non-Unicode source filenames are not supported: " + (dir / "caf\\xe9.txt").string() +
             ": invalid UTF-8 sequence at byte 3"},
        {"root", {"/"}, fresh, "Cannot archive a filesystem root"},
        {"root spelled with dots", {"/tmp/.."}, fresh, "Cannot archive a filesystem root"},
        {"nothing", {}, fresh, "Choose at least one file or folder"},
        {"empty selection text", {""}, fresh, "cannot make an empty path absolute"},
        {"empty destination", {(dir / "one").string()}, "", "cannot make an empty path absolute"},
        {"missing source",
         {(dir / "absent").string()},
         fresh,
         quarn::testing::system_text(quarn::testing::SystemText::FileNotFound)},
    };
    // One snapshot serves the whole table: since every case must leave the tree exactly like this,
    // no case can influence the next.
    const auto before = tree_of(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CancelFlag cancel{false};
        const auto outcome = create_zip(c.selection, c.destination.string(), {}, cancel);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().to_string(), c.error);
        EXPECT_EQ(tree_of(dir.path()), before);
    }
#endif
}

TEST(CreateZip, CancelLeavesNoZip) {
    const TempDir dir;
    fs::create_directory(dir / "src");
    write_file(dir / "src" / "a.txt", "alpha");
    write_file(dir / "src" / "b.bin", std::string(3'000'000, 'b'));
    CancelFlag cancel{false};
    ProgressLog log;
    log.on_update = [&](const ProgressUpdate& u) {
        // The flag is raised from inside the progress callback at the first report for b.bin. The
        // job is then past a.txt and in the middle of writing the archive.
        if (u.name == "src/b.bin") cancel = true;
    };
    auto outcome =
        create_zip({(dir / "src").string()}, (dir / "out.zip").string(), log.sink(), cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // Cancelling is an outcome and not an error. The counts are zero even though a.txt had been
    // handled, because no archive is left that holds it.
    EXPECT_EQ(*outcome,
              (JobOutcome{engine::JobStatus::Cancelled, dir.path(), dir / "out.zip", 0, 0, 0, 0}));
    EXPECT_FALSE(fs::exists(dir / "out.zip"));

    // The flag is still true from the first run, so this job starts out cancelled: the same result
    // must come without a progress callback to raise it.
    outcome = create_zip({(dir / "src").string()}, (dir / "out.zip").string(), {}, cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->status, engine::JobStatus::Cancelled);
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
}

TEST(CreateZip, SourceChangesAfterCollection) {
    const TempDir dir;
    fs::create_directory(dir / "src");
    write_file(dir / "src" / "a.txt", "alpha");
    write_file(dir / "src" / "b.txt", "bravo");
    write_file(dir / "src" / "c.txt", "charlie");

    // The sources change right after they were collected, at the job's first change on
    // disk (small files are read ahead of the writer, so later would be too late).
    struct ObserverScope {
        // The observer captures locals of this test by reference. Clearing it in a destructor also
        // covers the early return of a failed ASSERT, after which a leftover observer would touch
        // dead objects in a later test.
        ~ObserverScope() {
            platform::fault::set_observer({});
            platform::fault::disarm();
        }
    } scope;
    // One observer serves all the cases below: it runs whatever `change` holds at that moment, and
    // an empty function means that nothing is changed.
    std::function<void()> change;
    platform::fault::count_only();
    platform::fault::set_observer([&](std::uint64_t operation) {
        if (operation == 1 && change) change();
    });

    // A source that disappears: the job fails and its partial ZIP is removed.
    change = [&] { fs::remove(dir / "src" / "b.txt"); };
    auto outcome = create({dir / "src"}, dir / "gone.zip");
    ASSERT_FALSE(outcome);
    // The message is exactly the prefix and the system's text, without a path. The subject checked
    // below is where a caller finds the operation and the file.
    EXPECT_EQ(outcome.error().to_string(),
              std::string("ZIP creation failed: ") +
                  quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
    // The system's text stands alone; which file it was about travels as the subject.
    ASSERT_NE(outcome.error().subject(), nullptr);
    EXPECT_EQ(outcome.error().subject()->operation, FileOperation::Open);
    EXPECT_EQ(outcome.error().subject()->path, dir / "src" / "b.txt");
    EXPECT_FALSE(fs::exists(dir / "gone.zip"));

    // A source that is not what was collected stops the job, and nothing is left: one
    // that grew or shrank, one put in its place, a link to a secret put in its place.
    const std::string changed =
        "ZIP creation failed: " + (dir / "src" / "b.txt").string() +
        ": The file changed while it was being read";
    // Its content must not reach an archive through the link case below, and it has to be among
    // the files left over at the end.
    write_file(dir / "secret.txt", "secret");
    const std::vector<std::pair<std::string, std::function<void()>>> swaps = {
        {"grown", [&] { write_file(dir / "src" / "b.txt", "bravo, longer now"); }},
        {"shrunk", [&] { write_file(dir / "src" / "b.txt", "b"); }},
        {"replaced",
         [&] {
             // "BRAVO" has the same five bytes of length as "bravo", so the size alone cannot
             // reveal this swap. The rename puts another file under the collected name.
             write_file(dir / "b.new", "BRAVO");
             fs::rename(dir / "b.new", dir / "src" / "b.txt");
         }},
#ifndef _WIN32
        {"link to a secret",
         [&] {
             // Following this link would pack a file the user never selected. The job must answer
             // with the same "changed" message as for the other swaps.
             fs::remove(dir / "src" / "b.txt");
             fs::create_symlink(dir / "secret.txt", dir / "src" / "b.txt");
         }},
#endif
    };
    for (const auto& [label, swap] : swaps) {
        SCOPED_TRACE(label);
        // With `change` empty the observer does nothing while b.txt is put back for the next case.
        change = {};
        // Removing first makes the next write create a new file, instead of writing into whatever
        // the previous swap left under this name.
        fs::remove(dir / "src" / "b.txt");
        write_file(dir / "src" / "b.txt", "bravo");
        change = swap;
        // The count has to start over for each case, or operation 1 would not come round again and
        // the swap would not run.
        platform::fault::count_only();
        outcome = create({dir / "src"}, dir / "swapped.zip");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().to_string(), changed);
        std::vector<std::string> left;
        for (const auto& item : fs::directory_iterator(dir.path()))
            left.push_back(item.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before the
        // comparison. Any temporary of the job beside the ZIP would show up in this list as well.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"secret.txt", "src"}));
    }
}

// Every mutating step of a creation fails once in turn: the job reports that failure
// and leaves no ZIP; the sources are untouched.
TEST(CreateZip, CleansUpAfterAFailureAtEveryStep) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "d");
    // At 1'500'000 bytes this file is longer than a member encoded in one piece (1 MiB, or 256 KiB
    // at level 9), while b.txt is tiny, so the failures fall into both ways of compressing.
    write_file(dir / "src" / "d" / "a.bin", std::string(1'500'000, 'a'));
    write_file(dir / "src" / "b.txt", "bravo");
    const auto sources = tree_of(dir / "src");
    bool finished = false;
    // The loop ends at the first n beyond the number of operations a whole run needs, because then
    // nothing fails and the job succeeds. The limit of 100 just stops a run that would not get
    // there.
    for (std::uint64_t n = 1; n < 100 && !finished; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        // A folder of its own for each n keeps one round's leftovers from disturbing the next, and
        // makes the creation of that folder one of the steps that can fail.
        const fs::path zip = dir / ("out" + std::to_string(n)) / "x.zip";
        platform::fault::arm(n);
        const auto outcome = create({dir / "src"}, zip);
        // Disarmed before the checks, so that the test's own work on files cannot run into the
        // injected failure.
        platform::fault::disarm();
        EXPECT_EQ(tree_of(dir / "src"), sources);
        if (outcome) {
            finished = true;
            if (peers_available()) {
                EXPECT_EQ(peer("unzip -tq " + shell_quote(zip.string())), "ok");
            }
            continue;
        }
        const std::string error = outcome.error().to_string();
        // The injected text may come bare or behind the job's prefix, depending on the stage that
        // failed; no other message is accepted.
        EXPECT_TRUE(
            error == quarn::testing::system_text(quarn::testing::SystemText::InjectedFault) ||
            error == std::string("ZIP creation failed: ") +
                         quarn::testing::system_text(quarn::testing::SystemText::InjectedFault))
            << error;
        // Neither the ZIP, nor its temporary, nor the folders made for it (unless the
        // failed operation was the removal of one of them).
        EXPECT_FALSE(fs::exists(zip));
        if (fs::exists(zip.parent_path())) {
            EXPECT_TRUE(fs::is_empty(zip.parent_path()));
        }
    }
    // Without this the test could pass by running out of numbers while steps were still left
    // untested.
    EXPECT_TRUE(finished);
}

TEST(CreateZip, AFailedJobRemovesTheFoldersItMadeAndOnlyThose) {
    const TempDir dir;
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "a.txt", "alpha");
    write_file(dir / "src" / "b.txt", "bravo");
    // This folder is there before the job, which then has to make new/ and deeper/ below it. The
    // cleanup must stop exactly at that border.
    fs::create_directories(dir / "kept");
    // A source that goes missing once the job has begun to write (small files are read
    // ahead of the writer, so its first change on disk is the moment).
    struct ObserverScope {
        ~ObserverScope() {
            platform::fault::set_observer({});
            platform::fault::disarm();
        }
    } scope;
    platform::fault::count_only();
    platform::fault::set_observer([&](std::uint64_t operation) {
        if (operation == 1) fs::remove(dir / "src" / "b.txt");
    });
    const auto outcome = create({dir / "src"}, dir / "kept" / "new" / "deeper" / "x.zip");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(fs::is_directory(dir / "kept"));
    EXPECT_FALSE(fs::exists(dir / "kept" / "new"));
}

// Letter case is part of a name on Linux: an unrelated out.zip in the source folder is
// packed into the new OUT.zip, not taken for it.
TEST(CreateZip, ANameDifferingOnlyInCaseFromTheNewZip) {
    const TempDir dir;
    fs::create_directory(dir / "cs");
    write_file(dir / "cs" / "out.zip", "not the new one");
    const auto outcome = create({dir / "cs"}, dir / "cs" / "OUT.zip");
#ifdef _WIN32
    // Windows treats out.zip and OUT.zip as one name, so the destination counts as existing and
    // the job is refused.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "The destination archive already exists. Choose a new filename.");
#else
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(names_of(dir / "cs" / "OUT.zip"), (std::vector<std::string>{"cs/", "cs/out.zip"}));
#endif
}

// Content that compresses somewhat: text with a pseudo-random word now and then.
std::string mixed_text(std::size_t size, std::uint32_t seed) {
    std::string text;
    while (text.size() < size) {
        // A linear congruential step modulo 2^32: the same seed gives the same text on every run,
        // which the comparison of whole archives relies on.
        seed = seed * 1'103'515'245u + 12'345u;
        // The top four bits range over 0 to 15, so about 3 words in 16 are numbers. From seed 0
        // the first step gives 12'345, whose top bits are 0, so that text begins with "12345".
        text += (seed >> 28) < 3 ? std::to_string(seed) : std::string("word ");
    }
    // The last word may overshoot, so the text is cut to the exact size. The edge sizes below need
    // that precision; size 0 skips the loop and gives an empty text.
    text.resize(size);
    return text;
}

// Small files are compressed on worker threads ahead of the writer, larger ones by the
// writer's block encoder: the archive is the same byte for byte whatever the number of
// threads, and the same as when every member goes through the writer in turn.
TEST(CreateZip, TheSameBytesForAnyNumberOfThreads) {
    const TempDir dir;
    const fs::path source = dir / "tree";
    fs::create_directories(source / "empty");
    fs::create_directories(source / "many");
    // Around the longest member encoded in one piece (the 1 MiB block at levels below 9,
    // 256 KiB at 9), empty files, and many small ones.
    const std::size_t sizes[] = {0, 1, 262'143, 262'144, 262'145, 1'048'575, 1'048'576,
                                 1'048'577, 2'500'000};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        write_file(source / ("edge" + std::to_string(i) + ".txt"),
                   mixed_text(sizes[i], static_cast<std::uint32_t>(i)));
    // The sizes i * 37 % 9000 run from 0 (i = 0) to 8'991 (i = 243) and wrap to 28 at i = 244, all
    // far below the limit for one piece.
    for (int i = 0; i < 300; ++i)
        write_file(source / "many" / ("f" + std::to_string(i) + ".txt"),
                   mixed_text(static_cast<std::size_t>(i) * 37 % 9000, static_cast<std::uint32_t>(i)));
    for (const int level : {6, 9, 0, 1}) {
        SCOPED_TRACE("level " + std::to_string(level));
        // The reference is made once for each level and shared by all thread counts, so the runs
        // are also proved equal to one another.
        const std::vector<std::uint8_t> expected =
            fixed_settings_zip({source}, dir / ("streamed" + std::to_string(level) + ".zip"), level);
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const fs::path zip = dir / ("t" + std::to_string(threads) + "-" +
                                        std::to_string(level) + ".zip");
            CreateOptions options;
            options.level = level;
            options.threads = threads;
            options.reproducible = true;  // the streamed archive's fixed times and modes
            const CancelFlag cancel{false};
            const auto outcome =
                create_zip_with({source.string()}, zip.string(), options, {}, cancel);
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            // The nine edge files and the 300 small ones make 309; the folders, the empty one
            // included, are not counted.
            EXPECT_EQ(outcome->files, std::size(sizes) + 300);
            EXPECT_TRUE(read_bytes(zip) == expected) << "the archive differs";
        }
    }
}

TEST(CollectSources, RecordsInWritingOrder) {
    const TempDir dir;
    fs::create_directories(dir / "top" / "b");
    write_file(dir / "top" / "b" / "x", "12");
    write_file(dir / "top" / "a", "1");
    write_file(dir / "top" / "C", "123");
    std::vector<SourceRecord> records;
    // The second argument is the folder that names are made relative to: with the parent of top
    // given, the names begin with "top/".
    ASSERT_TRUE(collect_sources(dir / "top", dir.path(), records));
    // Fatal on a mismatch, because the loop below uses the record index for the five expected
    // entries too.
    ASSERT_EQ(records.size(), 5u);
    // Upper case sorts before lower case by byte value, so "C" precedes "a". The folder b/ is
    // followed at once by its content, and folders have size 0.
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"top/", 0}, {"top/C", 3}, {"top/a", 1}, {"top/b/", 0}, {"top/b/x", 2}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].name, expected[i].first);
        EXPECT_EQ(records[i].size, expected[i].second);
        EXPECT_EQ(records[i].is_folder, expected[i].first.back() == '/');
    }
    // The record keeps the full path for reading the file later, apart from the relative name that
    // goes into the archive.
    EXPECT_EQ(records[4].source, dir / "top" / "b" / "x");
}

}  // namespace
}  // namespace quarn::engine
