/*
 * Checks the app's state helpers: the destination proposed for an archive, the state after an
 * archive is read, the activity log, path comparison and naming, trimming and size text. The
 * stateful tests share a fixture that builds an AppState on fake clocks and threads, change its
 * fields directly, call one helper and read the fields back. The others are pure calls, with
 * tables of input and expected text where there are many cases. Expected paths are joined through
 * std::filesystem so they hold on each system.
 */
#include "app/app_state.hpp"

#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/style.hpp"
#include "fakes.hpp"

namespace quarn::app {
namespace {

using namespace std::chrono_literals;

// A folder and a name joined as the system joins them ("/" on Linux, "\\" on Windows).
std::string joined(const char* folder, const char* name) {
    return (std::filesystem::path(folder) / name).string();
}

// One known suffix is removed and the rest of the name stays: "notes.txt.zip" keeps ".txt", while
// ".tar.gz" goes as a unit. A lone ".gz" or ".7z" is not stripped, a name that is all suffix
// leaves just "-unpacked", and a bare file name gets "." as its folder.
TEST(DefaultDestination, StripsKnownArchiveSuffixesInAnyCase) {
    const struct {
        const char* archive;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/downloads/Photos.ZIP", "/downloads", "Photos-unpacked"},
        {"/x/backup.tar.gz", "/x", "backup-unpacked"},
        {"/x/BACKUP.TAR.GZ", "/x", "BACKUP-unpacked"},
        {"/x/data.7z", "/x", "data.7z-unpacked"},
        {"/x/archive.TGZ", "/x", "archive-unpacked"},
        {"/x/image.Tar", "/x", "image-unpacked"},
        {"/x/notes.txt.zip", "/x", "notes.txt-unpacked"},
        {"/x/.zip", "/x", "-unpacked"},
        {"/x/plain", "/x", "plain-unpacked"},
        {"/x/only.gz", "/x", "only.gz-unpacked"},
        {"relative.zip", ".", "relative-unpacked"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_destination(c.archive), joined(c.folder, c.name)) << c.archive;
}

// Members are built in declaration order, so the clocks and threads must stay above the state
// whose services are made from them. Tests set the time through the clock pointers after the state
// exists, and log_activity sees the new value.
class StateTest : public ::testing::Test {
protected:
    testing::FakeClocks clocks;
    testing::HeldThreads threads;
    AppState state{testing::fake_services(clocks, threads)};
};

TEST_F(StateTest, StartsReadyAndIdle) {
    EXPECT_EQ(state.status, "Ready");
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.archive);
    EXPECT_EQ(state.page, Page::Extract);
    EXPECT_FALSE(state.cancel_flag->load());
    EXPECT_EQ(state.created_at, *clocks.steady);
}

TEST_F(StateTest, ApplyingASummaryFillsTheDestinationAndResetsTheChoices) {
    state.filter = "abc";
    state.reclaim_confirmed = true;
    apply_archive_summary(state, testing::summary_for("/data/Photos.zip"), false);
    EXPECT_EQ(state.destination, joined("/data", "Photos-unpacked"));
    EXPECT_EQ(state.archive_path, "/data/Photos.zip");
    EXPECT_EQ(state.status, "Archive ready");
    EXPECT_FALSE(state.reclaim_mode);
    EXPECT_FALSE(state.reclaim_confirmed);
    EXPECT_EQ(state.filter, "");
    ASSERT_TRUE(state.archive);

    // The re-read after a job keeps the destination the user had.
    state.destination = "/elsewhere";
    state.filter = "x";
    // With true as the last argument the typed destination survives, but the filter is still
    // cleared; with false above, the destination was derived from the archive's path.
    apply_archive_summary(state, testing::summary_for("/data/Photos.zip"), true);
    EXPECT_EQ(state.destination, "/elsewhere");
    EXPECT_EQ(state.filter, "");
}

// A pending recovery overrides the typed destination on both a first read and a re-read after a
// job. Reclaim mode is switched on, yet an earlier confirmation is dropped and has to be given
// again.
TEST_F(StateTest, PendingRecoveryPreselectsReclaimAndTheJournalDestination) {
    ArchiveSummary summary = testing::summary_for("/data/big.zip");
    summary.recovery_pending = true;
    summary.recovery_destination = engine::Path("/restore/here");
    state.reclaim_confirmed = true;
    for (const bool after_job : {false, true}) {
        state.destination = "/typed";
        apply_archive_summary(state, summary, after_job);
        EXPECT_EQ(state.destination, "/restore/here");
        EXPECT_EQ(state.status, "Recovery available");
        EXPECT_TRUE(state.reclaim_mode);
        EXPECT_FALSE(state.reclaim_confirmed);
    }
}

TEST_F(StateTest, ActivityTimeIsTheLocalTimeOfDayAndEntriesAreNewestFirst) {
    // Formats the expected time in the machine's own time zone, so the test passes in any zone
    // where a literal such as "00:00:05" would not. The text is 8 characters plus the terminator,
    // which fits in 16.
    const auto local = [](std::time_t t) {
        char text[16] = {};
        std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&t));
        return std::string(text);
    };
    *clocks.system = SystemTime(5s);
    state.job_kind = JobKind::Extract;
    state.archive_path = "/data/Photos.zip";
    log_activity(state, "Completed");
    ASSERT_EQ(state.activity.size(), 1u);
    EXPECT_EQ(state.activity[0], (ActivityEntry{local(5), "Extract", "Photos.zip", "Completed"}));

    const auto later = std::chrono::hours(24 * 20000) + 1h + 2min + 3s;
    *clocks.system = SystemTime(later);
    // A create job is named after create_output; archive_path still holds Photos.zip here and must
    // not show up in the entry.
    state.job_kind = JobKind::Create;
    state.create_output = "/out/New.zip";
    log_activity(state, "Failed");
    EXPECT_EQ(state.activity[0],
              (ActivityEntry{local(std::chrono::duration_cast<std::chrono::seconds>(later).count()),
                             "Create", "New.zip", "Failed"}));
    EXPECT_EQ(state.activity[1].time, local(5));
    EXPECT_EQ(state.activity[0].time.size(), 8u);

    *clocks.system = SystemTime(-10s);  // before 1970
    // A time before 1970 is logged as second 0, so -10 s gives the same text as local(0). With no
    // archive path the entry's name is empty.
    state.job_kind = JobKind::Test;
    state.archive_path.reset();
    log_activity(state, "Stopped");
    EXPECT_EQ(state.activity[0], (ActivityEntry{local(0), "Test", "", "Stopped"}));
    EXPECT_EQ(state.activity.size(), 3u);
}

TEST(SamePath, ComparesComponentsNotSpelling) {
    EXPECT_TRUE(same_path("C:\\data\\a", "C:/data//a"));
    EXPECT_TRUE(same_path("/home/u/dir/", "/home/u//dir"));
    // A backslash separates components here on Linux too, unlike in final_component below, where
    // it is a plain character outside Windows.
    EXPECT_TRUE(same_path("/home\\u", "/home/u"));
    EXPECT_FALSE(same_path("/home/u/Dir", "/home/u/dir"));  // letter case counts
    EXPECT_FALSE(same_path("/home/u/a", "/home/u/a/b"));
    EXPECT_FALSE(same_path("/data/a", "data/a"));  // absolute and relative differ
    EXPECT_FALSE(same_path("/home/u/a b", "/home/u/a"));
}

TEST_F(StateTest, AddSourcesSkipsPathsAlreadyListed) {
    add_sources(state, {"/data/photos", "/data/a.txt"});
    // Duplicates are caught against the list and within one call: of four paths only "/data/b.txt"
    // is added, once. The first spelling and the order of adding are kept.
    add_sources(state, {"/data//photos/", "\\data\\a.txt", "/data/b.txt", "/data/b.txt"});
    add_sources(state, {"/data/Photos"});
    EXPECT_EQ(state.create_sources, (std::vector<std::string>{"/data/photos", "/data/a.txt",
                                                              "/data/b.txt", "/data/Photos"}));
}

TEST(FinalComponent, NameOfThePathOrNothing) {
    EXPECT_EQ(final_component("/a/b.zip"), "b.zip");
    EXPECT_EQ(final_component("/a/dir/"), "dir");
    EXPECT_EQ(final_component("b.zip"), "b.zip");
    EXPECT_EQ(final_component("/"), "");
    EXPECT_EQ(final_component(""), "");
    // ".." names no entry of its own, so it gives an empty name just as a root does.
    EXPECT_EQ(final_component("/a/.."), "");
    EXPECT_EQ(final_component("/a/dir//"), "dir");
#ifdef _WIN32
    // The system's separators and roots, as the create page and activity show them.
    EXPECT_EQ(final_component("C:\\mk\\basic"), "basic");
    EXPECT_EQ(final_component("C:\\mk\\basic\\"), "basic");
    EXPECT_EQ(final_component("C:\\"), "");
    EXPECT_EQ(final_component("\\\\server\\share\\Photos.zip"), "Photos.zip");
#else
    EXPECT_EQ(final_component("/a/back\\slash"), "back\\slash");  // a plain character here
#endif
}

TEST(Trimmed, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trimmed("  /out/a b \t\n"), "/out/a b");
    // These spaces take two or three bytes each in UTF-8, so trimming has to remove whole
    // characters, not single bytes.
    EXPECT_EQ(trimmed("\u00A0\u3000/out\u2003\u00A0"), "/out");
    EXPECT_EQ(trimmed("\u00A0 \u202F"), "");
    EXPECT_EQ(trimmed("/out/caf\u00E9"), "/out/caf\u00E9");  // é is no space
    EXPECT_EQ(trimmed("a\u00A0b"), "a\u00A0b");
    EXPECT_EQ(trimmed(""), "");
}

// The unit is chosen before rounding: 1,048,575 bytes is below 1 MB, so it stays in KB and
// 1023.999 rounds up to "1024.0 KB". TB is the largest unit, so 2^50 bytes gives 1024.0 TB and the
// largest 64-bit value gives 2^64 / 2^40 = 16777216.0 TB.
TEST(FormatSize, UnitsAndBoundaries) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25: ties round to even
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},  // 1.75
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {1ull << 30, "1.0 GB"},
        {1ull << 40, "1.0 TB"},
        {1ull << 50, "1024.0 TB"},
        {(1ull << 53) - 1, "8192.0 TB"},
        {(1ull << 53) + 1, "8192.0 TB"},
        {~0ull, "16777216.0 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quarn::app
