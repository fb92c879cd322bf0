// Hostile archives against the whole engine: listing, testing and extracting archives
// built to escape the destination, to plant or follow links, to lie about sizes and
// counts, and to exhaust memory. Each must be refused with a clear error, and the
// sandbox around the job must show that nothing was written outside the destination
// and that no existing file changed. (Peak memory of the bombs is measured by
// bench/bomb_memory, not here.)
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "engine/hostile_fixtures.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "platform/fault.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
using namespace quarn::testing;

constexpr std::string_view kTarContext =
    "Unsupported or damaged archive. Choose a ZIP or TAR archive.: ";
constexpr std::uint64_t kGiB = 1ull << 30;
// A ZIP whose end records cannot be trusted is no TAR either: the ZIP reader's refusal
// is the cause.
std::string damaged_zip(std::string_view why) {
    return std::string(kTarContext) + std::string(why);
}

// A sandbox with a folder outside the destination that holds a file no job may touch.
class HostileArchive : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(outside);
        write_file(outside / "secret.txt", "keep me");
        fs::create_directory(archives);
    }

    fs::path put(const std::string& name, const Bytes& bytes) {
        const fs::path path = archives / name;
        write_file(path, bytes);
        return path;
    }
    fs::path put_zip(const std::string& name, const ZipPlan& plan) {
        const fs::path path = archives / name;
        write_zip(path, plan);
        return path;
    }

    // The whole error chain, or "ok".
    static std::string outcome_of(const Result<JobOutcome>& result) {
        return result ? std::string("ok") : result.error().to_string();
    }
    std::string open(const fs::path& archive) {
        const auto summary = open_archive(archive.string());
        return summary ? std::string("ok") : summary.error().to_string();
    }
    std::string test(const fs::path& archive) {
        return outcome_of(test_archive(archive.string(), {}, cancel));
    }
    std::string extract(const fs::path& archive, const fs::path& into,
                        const ProgressSink& sink = {}) {
        return outcome_of(extract_archive(archive.string(), into.string(), false, sink, cancel));
    }

    std::string reclaim(const fs::path& archive, const fs::path& into) {
        return outcome_of(extract_archive(archive.string(), into.string(), true, {}, cancel));
    }

    // Lists, tests and extracts; every step must fail with `expected`, and the sandbox
    // must be exactly as before (the destination is not even created).
    void expect_refused_everywhere(const fs::path& archive, const std::string& expected) {
        const TreeSnapshot before = snapshot(temp.path());
        EXPECT_EQ(open(archive), expected);
        EXPECT_EQ(test(archive), expected);
        EXPECT_EQ(extract(archive, destination), expected);
        EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
    }

    // Reclaim mode cuts its input as it goes, so a hostile ZIP must be refused before
    // the first cut: no byte of the archive changed, no journal, nothing extracted.
    void expect_reclaim_refused(const fs::path& archive, const std::string& expected) {
        const TreeSnapshot before = snapshot(temp.path());
        EXPECT_EQ(reclaim(archive, destination), expected);
        EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
    }

    TempDir temp;
    const fs::path outside = temp / "outside";
    const fs::path archives = temp / "archives";
    const fs::path destination = temp / "dest";
    const CancelFlag cancel{false};
};

ZipPlan zip_of(std::vector<ZipMember> members) {
    ZipPlan plan;
    plan.members = std::move(members);
    return plan;
}

// A stored member whose name is raw bytes marked as UTF-8.
ZipMember utf8_member(std::string_view name, std::string_view content) {
    ZipMember member = stored_member(name, content);
    member.flags = 0x0800;
    return member;
}

Bytes tar_of(const std::vector<Bytes>& pieces) {
    Bytes out;
    for (const Bytes& piece : pieces)
        append(out, piece);
    append(out, tar_end());
    return out;
}

// ---------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------

struct NameCase {
    std::string name;
    std::string message;  // the path rule's message, the name appended
};

std::vector<NameCase> escaping_names() {
    const std::string unsafe = "Unsafe archive path: ";
    const std::string windows = "Filename is incompatible with Windows: ";
    const std::string reserved = "Windows reserved filename: ";
    std::vector<NameCase> cases = {
        // Parent components, with either separator and mixed.
        {"../evil.txt", unsafe},
        {"a/../../evil.txt", unsafe},
        {"..\\evil.txt", unsafe},
        {"a\\..\\..\\evil.txt", unsafe},
        {"a/..\\..\\evil.txt", unsafe},
        {"..", unsafe},
        {"./evil.txt", unsafe},
        {"a//evil.txt", unsafe},
        // Absolute paths: root, backslash root, UNC in both spellings, drive letters.
        {"/tmp/evil.txt", unsafe},
        {"\\tmp\\evil.txt", unsafe},
        {"\\\\server\\share\\evil.txt", unsafe},
        {"//server/share/evil.txt", unsafe},
        {"\\\\?\\C:\\evil.txt", unsafe},
        {"C:/evil.txt", windows},
        {"C:\\evil.txt", windows},
        {"C:evil.txt", windows},
        {"a/C:/evil.txt", windows},
        // Names Windows would change on its own: trailing dots and spaces.
        {"evil.", unsafe},
        {"evil..", unsafe},
        {"evil ", unsafe},
        {"dir./evil.txt", unsafe},
        {"dir /evil.txt", unsafe},
        {"...", unsafe},
        // Alternate data streams, control characters and the other refused characters.
        {"file.txt:stream", windows},
        {"a\tb", windows},
        {"a\x1b[31m", windows},
        {"what?.txt", windows},
        {"a*b", windows},
        // Device names, in any case, with an extension, anywhere in the path.
        {"CON", reserved},
        {"con.txt", reserved},
        {"dir/Aux", reserved},
        {"nul.tar.gz", reserved},
        {"COM1.log", reserved},
        {"lpt\u00B9", reserved},
        {"CONIN$", reserved},
    };
    for (NameCase& c : cases)
        c.message += c.name;
    return cases;
}

TEST_F(HostileArchive, ZipNamesThatEscapeOrCannotExistAreRefusedBeforeAnythingIsWritten) {
    for (const NameCase& c : escaping_names()) {
        SCOPED_TRACE(c.name);
        const fs::path zip = put_zip("names.zip", zip_of({utf8_member(c.name, "pwned")}));
        expect_refused_everywhere(zip, c.message);
        expect_reclaim_refused(zip, c.message);
        fs::remove(zip);
    }
}

TEST_F(HostileArchive, TarNamesThatEscapeOrCannotExistAreRefusedBeforeAnythingIsWritten) {
    for (const NameCase& c : escaping_names()) {
        // TAR catalogues drop a leading "./" (GNU tar writes it for `tar -C dir .`): that
        // name is "evil.txt", inside the destination (TarNamesWithLeadingDotSlash).
        if (c.name == "./evil.txt") continue;
        SCOPED_TRACE(c.name);
        const fs::path plain = put("names.tar", tar_of({tar_entry(c.name, "pwned")}));
        expect_refused_everywhere(plain, std::string(kTarContext) + c.message);
        // The same name from a pax record, through gzip.
        const fs::path packed =
            put("names.tgz", gzip(tar_of({pax_entry("path", c.name), tar_entry("x", "pwned")})));
        expect_refused_everywhere(packed, std::string(kTarContext) + c.message);
        fs::remove(plain);
        fs::remove(packed);
    }
}

// A leading "./" is dropped and the root entry skipped in TAR catalogues only; the
// output stays inside the destination, and every other "." or ".." is still refused.
TEST_F(HostileArchive, TarNamesWithLeadingDotSlash) {
    const fs::path tar =
        put("dots.tar", tar_of({tar_entry("./", "", '5'), tar_entry("./evil.txt", "inside"),
                                tar_entry("././d/x.txt", "x")}));
    EXPECT_EQ(open(tar), "ok");
    EXPECT_EQ(test(tar), "ok");
    EXPECT_EQ(extract(tar, destination), "ok");
    EXPECT_EQ(read_file(destination / "evil.txt"), "inside");
    EXPECT_EQ(read_file(destination / "d" / "x.txt"), "x");
    EXPECT_EQ(read_file(outside / "secret.txt"), "keep me");
    for (const char* name : {"./../evil.txt", "./d/../../evil.txt", "./d/./x"}) {
        SCOPED_TRACE(name);
        fs::remove_all(destination);
        const fs::path bad = put("bad.tar", tar_of({tar_entry(name, "pwned")}));
        const std::string stripped = std::string(name).substr(2);
        expect_refused_everywhere(bad,
                                  std::string(kTarContext) + "Unsafe archive path: " + stripped);
    }
    // The ZIP catalogue keeps the rule as it is.
    const fs::path zip = put_zip("dots.zip", zip_of({utf8_member("./evil.txt", "x")}));
    expect_refused_everywhere(zip, "Unsafe archive path: ./evil.txt");
}

TEST_F(HostileArchive, NulInsideANameIsRefused) {
    const std::string name("evil.txt\0.jpg", 13);
    const fs::path zip = put_zip("nul-inside.zip", zip_of({stored_member(name, "pwned")}));
    expect_refused_everywhere(zip, "Unsafe archive path: " + name);
    const fs::path tar =
        put("nul-inside.tar", tar_of({pax_entry("path", name), tar_entry("x", "pwned")}));
    expect_refused_everywhere(tar, std::string(kTarContext) + "Unsafe archive path: " + name);
}

// Two names one Windows folder cannot hold side by side: the second is refused.
TEST_F(HostileArchive, NamesThatCollideByCaseOrUnicodeFormAreRefused) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"readme.txt", "README.TXT"},
        {"docs/a.txt", "DOCS\\A.TXT"},
        {"stra\u00DFe", "STRASSE"},           // full upper case: sharp s is SS
        {"caf\u00E9.txt", "cafe\u0301.txt"},  // precomposed and combining accent
        {"\u212Aelvin", "kelvin"},            // Kelvin sign folds with K
        {"dir/", "DIR/"},                     // folders collide too
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(second);
        const bool dirs = first.back() == '/';
        ZipMember a = dirs ? directory_member(first) : utf8_member(first, "one");
        ZipMember b = dirs ? directory_member(second) : utf8_member(second, "two");
        a.flags = b.flags = 0x0800;
        const fs::path zip = put_zip("collide.zip", zip_of({a, b}));
        expect_refused_everywhere(zip, "Duplicate archive path: " + second);
        expect_reclaim_refused(zip, "Duplicate archive path: " + second);
        fs::remove(zip);
    }
}

TEST_F(HostileArchive, AFileThatIsAlsoAFolderIsRefused) {
    const fs::path zip = put_zip(
        "conflict.zip", zip_of({stored_member("docs", "file"), stored_member("docs/a", "a")}));
    expect_refused_everywhere(zip, "Conflicting file and folder paths in the archive");
}

// ---------------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------------

TEST_F(HostileArchive, LinksInsideTheArchiveAreRefused) {
    ZipMember link = stored_member("link", "../outside/secret.txt");
    link.external_attr = 0120777u << 16;
    const fs::path link_zip = put_zip("link.zip", zip_of({link}));
    expect_refused_everywhere(link_zip, "Links and special file types are not supported: link");
    expect_reclaim_refused(link_zip, "Links and special file types are not supported: link");

    const std::string tar_message =
        std::string(kTarContext) + "TAR links and special file types are not supported";
    expect_refused_everywhere(
        put("symlink.tar", tar_of({tar_entry("link", "", '2', "../outside/secret.txt")})),
        tar_message);
    expect_refused_everywhere(
        put("hardlink.tar", tar_of({tar_entry("link", "", '1', "/etc/passwd")})), tar_message);
    // A link first, then a file written "through" it: refused at the link.
    expect_refused_everywhere(
        put("through.tgz",
            gzip(tar_of({tar_entry("d", "", '2', "../outside"), tar_entry("d/secret.txt", "x")}))),
        tar_message);
}

TEST_F(HostileArchive, ALinkInTheDestinationOrItsAncestryIsRefused) {
    QUARN_REQUIRE_SYMLINKS();
    const fs::path zip = put_zip("fine.zip", zip_of({stored_member("secret.txt", "pwned"),
                                                     stored_member("sub/x.txt", "pwned")}));
    // The destination itself, and a folder above it, are links to the outside folder.
    fs::create_directory_symlink(outside, temp / "dest-link");
    fs::create_directory_symlink(temp / "outside", temp / "ancestor-link");
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {temp / "dest-link", temp / "dest-link"},
        {temp / "ancestor-link" / "new" / "dest", temp / "ancestor-link"},
    };
    for (const auto& [target, link] : cases) {
        SCOPED_TRACE(target.string());
        const TreeSnapshot before = snapshot(temp.path());
        EXPECT_EQ(extract(zip, target),
                  "Symlinks and junctions are not supported: " + link.string());
        EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
    }
    // Inside the destination: a member's folder, and a member's own path.
    fs::create_directory(destination);
    fs::create_directory_symlink(outside, destination / "sub");
    TreeSnapshot before = snapshot(temp.path());
    EXPECT_EQ(extract(zip, destination),
              "Symlinks and junctions are not supported: " + (destination / "sub").string());
    EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
    fs::remove(destination / "sub");
    fs::create_symlink(outside / "secret.txt", destination / "secret.txt");
    before = snapshot(temp.path());
    EXPECT_EQ(extract(zip, destination),
              "Symlinks and junctions are not supported: " + (destination / "secret.txt").string());
    EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
}

// Links planted while the job runs, after the destination was checked: each output
// path is checked again right before it is created, and a file is only ever created
// new, so nothing is written through them.
TEST_F(HostileArchive, LinksPlantedAfterListingAreNotFollowed) {
    QUARN_REQUIRE_SYMLINKS();
    struct Plant {
        std::string member;  // the member written after the link appears
        fs::path link;       // relative to the destination
        fs::path target;
        std::string message;
    };
    const std::vector<Plant> plants = {
        {"late/x.txt", "late", outside,
         "Symlinks and junctions are not supported: " + (destination / "late").string()},
        {"secret.txt", "secret.txt", outside / "secret.txt",
         "Symlinks and junctions are not supported: " + (destination / "secret.txt").string()},
        {"deep/er/x.txt", "deep", outside,
         "Symlinks and junctions are not supported: " + (destination / "deep").string()},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.member);
        fs::remove_all(destination);
        const fs::path zip = put_zip("late.zip", zip_of({stored_member("first.txt", "first"),
                                                         stored_member(plant.member, "pwned")}));
        const TreeSnapshot outside_before = snapshot(outside);
        bool planted = false;
        const ProgressSink plant_link = [&](const ProgressUpdate&) {
            if (planted) return;
            planted = true;
            if (fs::is_directory(plant.target))
                fs::create_directory_symlink(plant.target, destination / plant.link);
            else
                fs::create_symlink(plant.target, destination / plant.link);
        };
        EXPECT_EQ(extract(zip, destination, plant_link), plant.message);
        EXPECT_TRUE(planted);
        EXPECT_EQ(read_file(destination / "first.txt"), "first");
        EXPECT_EQ(changes(outside_before, snapshot(outside)), std::vector<std::string>{});
        fs::remove(zip);
    }
}

// The narrowest window: the output's folder passes the link check, and is swapped for
// a link to the outside in the instant before the folder or the file is created in it
// (the fault hook's observer runs right before each file-system change). Creating with
// the link refused anywhere in the path closes it.
TEST_F(HostileArchive, AFolderSwappedForALinkRightBeforeTheCreateIsNotFollowed) {
    QUARN_REQUIRE_SYMLINKS();
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no create that refuses links on the way; the window "
                    "between the link check and the create stays open there";
#endif
    struct Swap {
        std::string member;
        std::string created;  // what would appear outside through the link
    };
    const std::vector<Swap> swaps = {{"late/x.txt", "x.txt"}, {"late/sub/x.txt", "sub"}};
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.member);
        fs::remove_all(destination);
        fs::remove_all(temp / "moved");
        const fs::path zip = put_zip("swap.zip", zip_of({stored_member(swap.member, "pwned")}));
        const TreeSnapshot outside_before = snapshot(outside);
        bool swapped = false;
        platform::fault::set_observer([&](std::uint64_t) {
            if (swapped || !fs::is_directory(fs::symlink_status(destination / "late"))) return;
            swapped = true;
            fs::rename(destination / "late", temp / "moved");
            fs::create_directory_symlink(outside, destination / "late");
        });
        platform::fault::count_only();
        const std::string result = extract(zip, destination);
        platform::fault::disarm();
        platform::fault::set_observer({});
        EXPECT_TRUE(swapped);
        EXPECT_EQ(result, quarn::testing::system_text(quarn::testing::SystemText::LinkRefused));
        EXPECT_FALSE(fs::exists(outside / swap.created));
        EXPECT_EQ(changes(outside_before, snapshot(outside)), std::vector<std::string>{});
        fs::remove(zip);
    }
}

// ---------------------------------------------------------------------------------
// Existing files
// ---------------------------------------------------------------------------------

TEST_F(HostileArchive, ExistingFilesAreNeverReplaced) {
    fs::create_directory(destination);
    write_file(destination / "keep.txt", "user data");
    const fs::path zip = put_zip("over.zip", zip_of({stored_member("keep.txt", "pwned")}));
    const TreeSnapshot before = snapshot(temp.path());
    EXPECT_EQ(extract(zip, destination),
              "A destination file already exists. Choose an empty folder: " +
                  (destination / "keep.txt").string());
    EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});

    // A file that appears after the check is not opened for writing either.
    const fs::path late = put_zip(
        "late-file.zip", zip_of({stored_member("a.txt", "a"), stored_member("b.txt", "pwned")}));
    const ProgressSink appear = [&](const ProgressUpdate&) {
        if (!fs::exists(destination / "b.txt")) write_file(destination / "b.txt", "user data");
    };
    EXPECT_EQ(extract(late, destination, appear),
              quarn::testing::system_text(quarn::testing::SystemText::FileExists));
    EXPECT_EQ(read_file(destination / "b.txt"), "user data");
    EXPECT_EQ(read_file(destination / "keep.txt"), "user data");
}

TEST_F(HostileArchive, AMemberNamedLikeTheArchiveOrItsJournalIsRefused) {
    const fs::path zip = put_zip("self.zip", zip_of({stored_member("self.zip", "pwned")}));
    const TreeSnapshot before = snapshot(temp.path());
    EXPECT_EQ(extract(zip, archives),
              "An extracted file would overwrite the archive or recovery journal.");
    const fs::path journal_zip =
        put_zip("j.zip", zip_of({stored_member("j.zip.quarn-journal.json", "{}")}));
    EXPECT_EQ(extract(journal_zip, archives),
              "An extracted file would overwrite the archive or recovery journal.");
    auto after = snapshot(temp.path());
    after.erase("archives/j.zip");
    EXPECT_EQ(changes(before, after), std::vector<std::string>{});
}

// A member named like a temporary of the journal would be removed, as a killed run's
// leftover, by the run that extracted it. Refused before anything is written or cut.
TEST_F(HostileArchive, AMemberNamedLikeAJournalTemporaryIsRefusedAndKept) {
    const ZipPlan plan = zip_of({stored_member("photos.zip.quarn-journal.json.0-0-0.tmp",
                                               "important data\n"),
                                 stored_member("b.txt", "other\n")});
    const fs::path zip = put_zip("photos.zip", plan);
    const TreeSnapshot before = snapshot(temp.path());
    constexpr std::string_view kRefused =
        "An extracted file would overwrite the archive or recovery journal.";
    EXPECT_EQ(extract(zip, archives), kRefused);
    EXPECT_EQ(reclaim(zip, archives), kRefused);
    EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// Sizes and counts that lie
// ---------------------------------------------------------------------------------

// A member that claims 1 byte and inflates to 1 GiB stops at the second byte; the
// partial output is removed.
TEST_F(HostileArchive, ZipMemberClaimingOneByteThatInflatesToOneGiB) {
    ZipMember bomb =
        deflated_member("bomb.bin", deflate_repeated({}, 0, kGiB), std::string(1, '\0'));
    const fs::path zip = put_zip("bomb.zip", zip_of({stored_member("a.txt", "a"), bomb}));
    ASSERT_EQ(open(zip), "ok");  // the catalogue cannot know
    EXPECT_EQ(test(zip),
              "Archive integrity test failed: ZIP member is larger than its declared "
              "size: bomb.bin");
    const TreeSnapshot before = snapshot(temp.path());
    const std::string exceeds =
        "Extracted file exceeds its declared archive size: ZIP member is larger than its "
        "declared size: bomb.bin";
    EXPECT_EQ(extract(zip, destination), exceeds);
    auto after = snapshot(temp.path());
    EXPECT_EQ(after.erase("dest"), 1u);
    EXPECT_EQ(after.erase("dest/a.txt"), 1u);  // completed before the bomb: kept
    EXPECT_EQ(changes(before, after), std::vector<std::string>{});

    // Reclaim's integrity test finds the bomb before anything is written or cut.
    fs::remove_all(destination);
    const Bytes archive_before = read_bytes(zip);
    EXPECT_EQ(reclaim(zip, destination),
              "Archive integrity test failed: ZIP member is larger than its declared size: "
              "bomb.bin");
    EXPECT_FALSE(fs::exists(engine::journal_path_for(zip)));
    EXPECT_EQ(read_bytes(zip), archive_before);
    EXPECT_FALSE(fs::exists(destination / "bomb.bin"));
    EXPECT_FALSE(fs::exists(destination / "a.txt"));
}

TEST_F(HostileArchive, ZipMemberClaimingOneGiBThatHoldsOneByte) {
    // Deflated: the stream ends after one byte of the 1 GiB it declares.
    ZipMember short_stream = deflated_member("short.bin", deflate_bytes({'x'}), "x");
    short_stream.size = kGiB;
    const fs::path deflated = put_zip("short.zip", zip_of({short_stream}));
    ASSERT_EQ(open(deflated), "ok");
    EXPECT_EQ(test(deflated), "Archive integrity test failed: ZIP member size mismatch: short.bin");
    TreeSnapshot before = snapshot(temp.path());
    EXPECT_EQ(extract(deflated, destination),
              "Extracted size does not match archive metadata: ZIP member size mismatch: "
              "short.bin");
    auto after = snapshot(temp.path());
    EXPECT_EQ(after.erase("dest"), 1u);  // the partial file is gone
    EXPECT_EQ(changes(before, after), std::vector<std::string>{});

    // Stored: the payload it declares runs past the end of the file.
    ZipMember stored = stored_member("stored.bin", "x");
    stored.size = kGiB;
    stored.local.compressed_size = stored.central.compressed_size = 1u << 30;
    stored.local.size = stored.central.size = 1u << 30;
    expect_refused_everywhere(
        put_zip("past-end.zip", zip_of({stored})),
        "Cannot open ZIP entry. Encrypted or unsupported entries are not "
        "supported in v1.: ZIP member data lies outside the file: stored.bin");
}

// ---------------------------------------------------------------------------------
// Members that share bytes
// ---------------------------------------------------------------------------------

constexpr std::string_view kOverlap = "ZIP members overlap (a zip bomb or a damaged archive): ";
constexpr std::string_view kIntoDirectory =
    "ZIP member data runs into the central directory (a zip bomb or a damaged archive): ";

// The overlap bomb: 200 central records name one 4 MiB member, so trusting the directory
// writes 800 MiB from 15 KB. The catalogue lists it (the reclaim note says why reclaim
// is not offered); the test and extraction refuse it before their pass, naming the first
// two members that share bytes, and nothing is written.
TEST_F(HostileArchive, CentralRecordsSharingOneMemberAreRefusedBeforeAnythingIsWritten) {
    const fs::path zip = put("overlap.zip", overlap_bomb(200, 4 << 20));
    ASSERT_LT(fs::file_size(zip), 20'000u);
    const auto summary = open_archive(zip.string());
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->entries.size(), 200u);
    EXPECT_EQ(summary->unpacked_size, 200u << 22);
    EXPECT_EQ(summary->reclaim_note, "ZIP local headers overlap");
    const std::string refusal = std::string(kOverlap) + "bomb/000000.bin and bomb/000001.bin";
    EXPECT_EQ(summary->member_overlap, refusal);

    const TreeSnapshot before = snapshot(temp.path());
    EXPECT_EQ(test(zip), "Archive integrity test failed: " + refusal);
    EXPECT_EQ(extract(zip, destination), refusal);
    EXPECT_EQ(changes(before, snapshot(temp.path())), std::vector<std::string>{});
    expect_reclaim_refused(zip, "ZIP local headers overlap");
}

// The most records a classic directory can count, all on one member: refused the same
// way, after one sort of the members by offset (no pairwise comparison).
TEST_F(HostileArchive, SixtyFiveThousandRecordsOnOneMemberAreRefused) {
    const fs::path zip = put("many.zip", overlap_bomb(65'535, 1 << 20));
    const auto summary = open_archive(zip.string());
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->entries.size(), 65'535u);
    const std::string refusal = std::string(kOverlap) + "bomb/000000.bin and bomb/000001.bin";
    EXPECT_EQ(test(zip), "Archive integrity test failed: " + refusal);
    EXPECT_EQ(extract(zip, destination), refusal);
    EXPECT_FALSE(fs::exists(destination));
}

// Partial overlaps, in file or in directory order, and data that reaches into the
// directory. Members with bytes of their own, even with gaps or data descriptors
// between them, are extracted.
TEST_F(HostileArchive, MembersWhoseBytesOverlapAreRefused) {
    const auto stored = [](std::string_view name, std::string_view content) {
        return stored_member(name, content);
    };
    // Claims 40 more stored bytes than it has: its data runs over the next member.
    ZipMember longer = stored("a.txt", "alpha");
    longer.central.compressed_size = longer.central.size = 45;
    ZipMember last_longer = stored("c.txt", "charlie");
    last_longer.central.compressed_size = last_longer.central.size = 8;
    const struct {
        std::string label;
        ZipPlan plan;
        std::string refusal;  // empty: extracted
    } cases[] = {
        {"data over the next local header", zip_of({longer, stored("b.txt", "bravo")}),
         std::string(kOverlap) + "a.txt and b.txt"},
        {"the same in reversed directory order",
         [&] {
             ZipPlan plan = zip_of({longer, stored("b.txt", "bravo")});
             plan.central_order = {1, 0};
             return plan;
         }(),
         std::string(kOverlap) + "a.txt and b.txt"},
        {"last member's data into the directory", zip_of({stored("a.txt", "alpha"), last_longer}),
         std::string(kIntoDirectory) + "c.txt"},
        {"a gap and a data descriptor between members",
         [&] {
             ZipPlan plan = zip_of({stored("a.txt", "alpha"), stored("b.txt", "bravo")});
             plan.members[0].slack = Bytes(100, 0);
             plan.members[1].descriptor = DataDescriptor::Signed16;
             plan.before_directory = Bytes(7, 0);
             return plan;
         }(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path zip = put_zip("x.zip", c.plan);
        ASSERT_EQ(open(zip), "ok");
        fs::remove_all(destination);
        if (c.refusal.empty()) {
            EXPECT_EQ(test(zip), "ok");
            EXPECT_EQ(extract(zip, destination), "ok");
            continue;
        }
        EXPECT_EQ(test(zip), "Archive integrity test failed: " + c.refusal);
        EXPECT_EQ(extract(zip, destination), c.refusal);
        EXPECT_FALSE(fs::exists(destination));
    }
}

// A central directory that claims 2^32 entries (ZIP64) or 65,535 (classic) while it
// holds one: refused from the sizes alone, without reserving memory for the claim.
TEST_F(HostileArchive, DirectoryClaimingMoreEntriesThanItCanHold) {
    ZipPlan zip64 = zip_of({stored_member("a.txt", "a")});
    zip64.zip64_end = Zip64End::Force;
    zip64.zip64_end_record.total_records = 1ull << 32;
    zip64.zip64_end_record.records_on_disk = 1ull << 32;
    zip64.end.total_records = 0xFFFF;
    zip64.end.records_on_disk = 0xFFFF;
    expect_refused_everywhere(put_zip("count64.zip", zip64),
                              damaged_zip("ZIP entry count exceeds the central directory size"));

    ZipPlan classic = zip_of({stored_member("a.txt", "a")});
    classic.end.total_records = 0xFFFE;
    classic.end.records_on_disk = 0xFFFE;
    expect_refused_everywhere(put_zip("count.zip", classic),
                              damaged_zip("ZIP entry count exceeds the central directory size"));
}

TEST_F(HostileArchive, EndRecordPointingPastTheFile) {
    for (const std::uint32_t offset : {4096u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(offset);
        ZipPlan plan = zip_of({stored_member("a.txt", "a")});
        plan.end.directory_offset = offset;
        expect_refused_everywhere(put_zip("past.zip", plan),
                                  damaged_zip("ZIP central directory not found"));
    }
    // The ZIP64 end record names a directory past the end of the file.
    ZipPlan zip64 = zip_of({stored_member("a.txt", "a")});
    zip64.zip64_end = Zip64End::Force;
    zip64.zip64_end_record.directory_offset = 1ull << 40;
    expect_refused_everywhere(
        put_zip("past64.zip", zip64),
        damaged_zip("ZIP archive is damaged or ambiguous: its end record and ZIP64 end record "
                    "disagree on the directory position"));
    // A directory larger than everything in front of the end record.
    ZipPlan oversized = zip_of({stored_member("a.txt", "a")});
    oversized.end.directory_size = 0x7FFFFFFF;
    expect_refused_everywhere(put_zip("oversized.zip", oversized),
                              damaged_zip("ZIP central directory lies outside the file"));
}

// A ZIP64 locator whose pointer runs past the file is not followed there; the reader
// finds the record right in front of the locator, as it does for archives whose
// writer did not adjust offsets for a prefix, and reads nothing outside the file.
TEST_F(HostileArchive, Zip64LocatorPointingPastTheFileFallsBackToTheRecordInFront) {
    ZipPlan plan = zip_of({stored_member("a.txt", "a")});
    plan.zip64_end = Zip64End::Force;
    plan.locator.zip64_end_offset = 1ull << 40;
    const fs::path zip = put_zip("locator.zip", plan);
    EXPECT_EQ(extract(zip, destination), "ok");
    EXPECT_EQ(read_file(destination / "a.txt"), "a");
    // Reclaim, which rewrites the archive in place, accepts no such slack.
    const auto summary = open_archive(zip.string());
    ASSERT_TRUE(summary.has_value());
    EXPECT_FALSE(summary->reclaim_compatible);
    EXPECT_EQ(summary->reclaim_note, "Invalid ZIP64 end-record position");
}

// Size fields of 2^63 (base-256) and 2^63 - 1, and an octal 8 GiB holding one byte.
TEST_F(HostileArchive, TarSizeFieldsBeyondTheData) {
    auto base256 = [](std::uint64_t value) {
        Bytes field(12, 0);
        field[0] = 0x80;
        for (int i = 0; i < 8; ++i)
            field[11 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return field;
    };
    const std::string out_of_range = std::string(kTarContext) + "TAR entry size is out of range";
    const std::string truncated = std::string(kTarContext) + "TAR archive is truncated";
    const std::vector<std::tuple<std::string, Bytes, std::string>> cases = {
        {"2^63", base256(1ull << 63), out_of_range},
        {"2^64-1", base256(~0ull), out_of_range},
        {"2^63-1", base256((1ull << 63) - 1), truncated},
        {"8 GiB octal", to_bytes("77777777777"), truncated},
    };
    for (const auto& [label, field, message] : cases) {
        SCOPED_TRACE(label);
        Bytes tar = tar_header("huge.bin", 0, '0', {}, field);
        tar.push_back('x');
        pad_to_block(tar);
        append(tar, tar_end());
        for (const bool packed : {false, true}) {
            const fs::path path = put(packed ? "huge.tgz" : "huge.tar", packed ? gzip(tar) : tar);
            expect_refused_everywhere(path, message);
            fs::remove(path);
        }
    }
}

// gzip bombs: a stream whose trailer claims 1 KiB while it inflates to 1 GiB (read to
// the end, then refused at the trailer); 1 GiB of data behind a member that claims one
// byte (refused at the next header); a member that claims 1 GiB in a stream that
// holds one byte (refused at the end of the stream).
TEST_F(HostileArchive, GzipBombs) {
    const Bytes header_and_byte = [] {
        Bytes tar = tar_header("a.txt", 1);
        tar.push_back('a');
        pad_to_block(tar);
        return tar;
    }();

    const Bytes lying_trailer = gzip_member(deflate_repeated(header_and_byte, 0, kGiB),
                                            crc32_repeated(header_and_byte, 0, kGiB), 1024);
    expect_refused_everywhere(put("trailer.tgz", lying_trailer),
                              std::string(kTarContext) + "gzip length mismatch");

    const fs::path garbage =
        put("garbage.tgz", gzip_member(deflate_repeated(header_and_byte, 'A', kGiB),
                                       crc32_repeated(header_and_byte, 'A', kGiB),
                                       static_cast<std::uint32_t>(header_and_byte.size())));
    expect_refused_everywhere(garbage, std::string(kTarContext) + "TAR header checksum mismatch");

    Bytes claims = tar_header("huge.bin", kGiB);
    claims.push_back('x');
    expect_refused_everywhere(put("claims.tgz", gzip(claims)),
                              std::string(kTarContext) + "TAR archive is truncated");
}

TEST_F(HostileArchive, BZip2AndXzAreRefusedByContent) {
    const std::string message =
        std::string(kTarContext) +
        "BZIP2 and XZ archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.";
    expect_refused_everywhere(put("x.zip", to_bytes("BZh91AY&SY")), message);
    expect_refused_everywhere(put("x.tar", Bytes{0xFD, '7', 'z', 'X', 'Z', 0, 0, 0}), message);
}

}  // namespace
}  // namespace quarn::engine
