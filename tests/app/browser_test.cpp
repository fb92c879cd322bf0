// The archive browser: folders built from stored names, their order, picking rows,
// and what the main button then extracts; opening one member into a private folder.
#include "app/browser.hpp"

#include <gtest/gtest.h>

#include "app/frame.hpp"
#include "app/jobs.hpp"
#include "app/page_rules.hpp"
#include "fakes.hpp"

namespace quarn::app {
namespace {

using engine::ArchiveEntry;

ArchiveEntry file(std::string name, std::uint64_t size, std::optional<std::int64_t> modified = {}) {
    ArchiveEntry entry{std::move(name), size, size / 2, false, false};
    entry.modified = modified;
    return entry;
}

ArchiveEntry dir(std::string name) {
    return ArchiveEntry{std::move(name), 0, 0, true, false};
}

// Folders only implied by file names, a stored folder entry, '\' separators, a
// top-level file, and names that sort differently by case.
std::vector<ArchiveEntry> sample() {
    return {file("photos/2023/b.jpg", 300, 30),  file("photos/2023/A.jpg", 100, 10),
            dir("docs/"),                         file("docs\\notes.txt", 50, 20),
            file("zeta.txt", 5),                  file("photos/cover.png", 200, 40),
            file("Alpha.txt", 900, 5),            dir("empty/")};
}

class BrowserTest : public ::testing::Test {
protected:
    std::vector<ArchiveEntry> entries = sample();
    EntryFilter filter;
    Browser browser;

    void refresh(std::string_view text = {}) {
        filter.update(entries, 1, text);
        browser.update(entries, 1, filter, !text.empty());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < browser.row_count(); ++i)
            out.emplace_back(browser.row_name(browser.row(i)));
        return out;
    }
    void enter(std::string_view name) {
        for (std::size_t i = 0; i < browser.row_count(); ++i)
            if (browser.row_name(browser.row(i)) == name) {
                browser.enter(static_cast<std::uint32_t>(browser.row(i).index));
                return;
            }
        FAIL() << "no folder " << name;
    }
};

TEST_F(BrowserTest, FoldersFirstThenFilesByNameIgnoringCase) {
    refresh();
    EXPECT_EQ(names(), (std::vector<std::string>{"docs", "empty", "photos", "Alpha.txt", "zeta.txt"}));
    enter("photos");
    EXPECT_EQ(names(), (std::vector<std::string>{"2023", "cover.png"}));
    enter("2023");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.jpg", "b.jpg"}));
    EXPECT_EQ(browser.trail().size(), 3u);
    EXPECT_TRUE(browser.up());
    EXPECT_TRUE(browser.up());
    EXPECT_FALSE(browser.up());  // at the top already
    enter("docs");  // a '\' separated name lands in its folder
    EXPECT_EQ(names(), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(BrowserTest, FolderFiguresAddUpWhatIsInside) {
    refresh();
    const BrowserRow photos = browser.row(2);
    ASSERT_TRUE(photos.folder);
    EXPECT_EQ(browser.row_size(photos), 600u);
    EXPECT_EQ(browser.row_packed(photos), 300u);
    EXPECT_EQ(browser.row_modified(photos), std::nullopt);  // no stored entry of its own
    EXPECT_EQ(browser.row_path(photos), "photos/");
}

TEST_F(BrowserTest, EachColumnSortsBothWaysAndFoldersStayFirst) {
    refresh();
    const struct {
        SortKey key;
        bool descending;
        std::vector<std::string> names;
    } cases[] = {
        {SortKey::Name, true, {"photos", "empty", "docs", "zeta.txt", "Alpha.txt"}},
        {SortKey::Size, false, {"empty", "docs", "photos", "zeta.txt", "Alpha.txt"}},
        {SortKey::Size, true, {"photos", "docs", "empty", "Alpha.txt", "zeta.txt"}},
        {SortKey::Packed, false, {"empty", "docs", "photos", "zeta.txt", "Alpha.txt"}},
        // No time sorts before every time.
        {SortKey::Modified, false, {"docs", "empty", "photos", "zeta.txt", "Alpha.txt"}},
        {SortKey::Modified, true, {"photos", "empty", "docs", "Alpha.txt", "zeta.txt"}},
    };
    for (const auto& c : cases) {
        if (browser.sort_key() != c.key || browser.descending() != c.descending) browser.sort_by(c.key);
        if (browser.descending() != c.descending) browser.sort_by(c.key);
        EXPECT_EQ(names(), c.names) << static_cast<int>(c.key) << " " << c.descending;
    }
}

TEST_F(BrowserTest, ClickCtrlShiftAndCtrlAPick) {
    refresh();  // docs, empty, photos, Alpha.txt, zeta.txt
    browser.click(1, false, false);
    EXPECT_EQ(browser.picked_count(), 1u);
    browser.click(3, false, true);  // Shift: 1 to 3
    EXPECT_EQ(browser.picked_count(), 3u);
    browser.click(2, true, false);  // Ctrl: 2 off
    EXPECT_EQ(browser.picked_count(), 2u);
    EXPECT_FALSE(browser.picked(2));
    browser.click(0, false, false);  // a plain click starts again
    EXPECT_EQ(browser.picked_count(), 1u);
    browser.move_focus(1, true);  // Shift+Down
    EXPECT_EQ(browser.picked_count(), 2u);
    browser.pick_all();
    EXPECT_EQ(browser.picked_count(), 5u);
    browser.sort_by(SortKey::Size);  // a new order keeps the picks
    EXPECT_EQ(browser.picked_count(), 5u);
    enter("photos");  // another folder starts afresh
    EXPECT_EQ(browser.picked_count(), 0u);
}

TEST_F(BrowserTest, TheChoiceNamesPickedRowsOrWhatTheFilterShows) {
    refresh();
    EXPECT_TRUE(browser.chosen().everything());
    browser.click(2, false, false);  // photos
    browser.click(4, true, false);   // zeta.txt
    const engine::EntrySelection picked = browser.chosen();
    EXPECT_EQ(picked.names, (std::unordered_set<std::string>{"photos", "zeta.txt"}));
    EXPECT_TRUE(picked.selects("photos/2023/b.jpg"));  // a folder takes what is inside
    EXPECT_FALSE(picked.selects("docs/notes.txt"));

    refresh("txt");  // the filter's matches, with full names, from every folder
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha.txt", "docs\\notes.txt", "zeta.txt"}));
    EXPECT_EQ(browser.chosen().names,
              (std::unordered_set<std::string>{"Alpha.txt", "docs/notes.txt", "zeta.txt"}));
}

// A reclaim takes members from the end of the file: they leave the rows, their folders'
// figures and, once nothing is left in them, the folders themselves.
TEST_F(BrowserTest, MembersAReclaimTookLeaveTheRowsAndFolders) {
    refresh();  // docs, empty, photos, Alpha.txt, zeta.txt
    browser.click(4, false, false);  // zeta.txt
    browser.follow_reclaim(6, {});   // Alpha.txt and empty/ went
    EXPECT_EQ(names(), (std::vector<std::string>{"docs", "photos", "zeta.txt"}));
    EXPECT_EQ(browser.files_taken(), 1u);
    EXPECT_EQ(browser.focus(), 2u);  // the focus stays on its row as rows above go
    EXPECT_TRUE(browser.picked(2));

    browser.follow_reclaim(3, {});  // and docs\notes.txt, zeta.txt, photos/cover.png
    EXPECT_EQ(names(), (std::vector<std::string>{"docs", "photos"}));  // docs/ is still stored
    EXPECT_EQ(browser.picked_count(), 0u);  // a picked row that goes is no longer picked
    EXPECT_EQ(browser.focus(), 1u);
    EXPECT_EQ(browser.row_size(browser.row(1)), 400u);
    EXPECT_EQ(browser.files_taken(), 4u);
    browser.follow_reclaim(4, {});  // nothing comes back
    EXPECT_EQ(browser.row_count(), 2u);

    browser.follow_reclaim(2, {});
    browser.sort_by(SortKey::Size);  // a new order leaves out what went
    EXPECT_EQ(names(), (std::vector<std::string>{"photos"}));
    refresh("jpg");  // and so does the filter
    EXPECT_EQ(names(), (std::vector<std::string>{"photos/2023/A.jpg", "photos/2023/b.jpg"}));
    browser.follow_reclaim(1, {});
    EXPECT_EQ(names(), (std::vector<std::string>{"photos/2023/b.jpg"}));
    refresh();
    browser.follow_reclaim(0, {});
    EXPECT_EQ(browser.row_count(), 0u);
    EXPECT_EQ(browser.focus(), std::nullopt);
    EXPECT_EQ(browser.files_taken(), 6u);
    EXPECT_TRUE(browser.chosen().everything());
}

TEST_F(BrowserTest, AReclaimFollowsTheFileOrderWhereTheDirectoryListsOtherwise) {
    refresh();
    // Alpha.txt lies first in the file, then the rest as listed.
    browser.follow_reclaim(1, {6, 0, 1, 2, 3, 4, 5, 7});
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha.txt"}));
    EXPECT_EQ(browser.files_taken(), 5u);
}

class OpenFile : public ::testing::Test {
protected:
    testing::FakeClocks clocks;
    testing::HeldThreads threads;
    AppState state{testing::fake_services(clocks, threads)};
    testing::FakeToolkit toolkit;
};

TEST_F(OpenFile, ExtractsTheOneMemberIntoAPrivateFolderAndOpensIt) {
    apply_archive_summary(state, testing::summary_for("/data/a.zip"), false);
    state.archive->entries = sample();
    ++state.archive_serial;
    engine::EntrySelection seen;
    std::string written_to;
    state.services.engine.extract_selected =
        [&](std::string_view, std::string_view destination, const engine::EntrySelection& selection,
            const engine::ProgressSink&, const engine::CancelFlag&) -> Result<JobOutcome> {
        seen = selection;
        written_to = std::string(destination);
        JobOutcome outcome;
        outcome.destination = destination;
        outcome.files = 1;
        return outcome;
    };
    update_entry_filter(state);
    const std::string before = state.destination;
    activate_row(state, 3, toolkit);  // Alpha.txt
    ASSERT_TRUE(state.busy);
    threads.run_all();
    testing::run_frame(state, toolkit);
    EXPECT_EQ(written_to, "/tmp/quarn-open-test");
    EXPECT_EQ(seen.names, (std::unordered_set<std::string>{"Alpha.txt"}));
    EXPECT_EQ(state.destination, before);  // the extraction setup is left alone
    EXPECT_EQ(state.private_folders, (std::vector<std::string>{"/tmp/quarn-open-test"}));
    // The fake wrote nothing, so there is no file to open: the window says so.
    EXPECT_TRUE(toolkit.opened_files.empty());
    EXPECT_TRUE(state.attention.has_value());

    activate_row(state, 0, toolkit);  // a folder is entered, not opened
    EXPECT_EQ(state.browser.current(), state.browser.row_count() == 0 ? 0u : state.browser.current());
    EXPECT_NE(state.browser.current(), ArchiveTree::kTop);
}

// What the window does with a running reclaim's records: each commit says how many
// members are left, and the list and the Files figure follow; a new summary starts over.
TEST_F(OpenFile, TheListAndTheFilesFigureFollowARunningReclaim) {
    apply_archive_summary(state, testing::summary_for("/data/a.zip"), false);
    state.archive->entries = sample();
    state.archive->file_count = 6;
    ++state.archive_serial;
    update_entry_filter(state);
    state.busy = true;
    state.job_kind = JobKind::Reclaim;
    const auto record = [&](engine::Stage stage, std::uint64_t current) {
        ProgressUpdate update;
        update.stage = stage;
        update.current = current;
        update.total = 8;
        apply_message(state, Progress{update});
        update_entry_filter(state);
    };
    record(engine::Stage::Extract, 1);  // writing the last member: nothing has left yet
    EXPECT_EQ(state.browser.row_count(), 5u);
    EXPECT_EQ(shown_file_count(state), 6u);
    record(engine::Stage::Commit, 2);  // Alpha.txt and empty/, in one step
    EXPECT_EQ(state.browser.row_count(), 3u);
    EXPECT_EQ(shown_file_count(state), 5u);
    record(engine::Stage::Extract, 3);
    EXPECT_EQ(shown_file_count(state), 5u);

    apply_archive_summary(state, testing::summary_for("/data/a.zip"), true);
    state.archive->entries = sample();
    state.archive->file_count = 6;
    update_entry_filter(state);
    EXPECT_EQ(state.browser.row_count(), 5u);
    EXPECT_EQ(shown_file_count(state), 6u);
}

}  // namespace
}  // namespace quarn::app
