// The page rules (filter, enabling, click re-checks, dialogs, free space, create page
// texts) and the pages drawn in a headless frame.
#include "app/page_rules.hpp"

#include <filesystem>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/jobs.hpp"
#include "fakes.hpp"
#include "support/temp_dir.hpp"

namespace quarn::app {
namespace {

using engine::ArchiveEntry;
using engine::Path;

// The third field is half the size in whole numbers, so the default 10 gives 5 and a size of 1
// gives 0. Both flags are false; folder() sets the first of them.
ArchiveEntry file(std::string name, std::uint64_t size = 10) {
    return ArchiveEntry{std::move(name), size, size / 2, false, false};
}

// Callers write the trailing slash themselves, as in "ABC/"; the name is stored as given and both
// sizes are zero.
ArchiveEntry folder(std::string name) {
    return ArchiveEntry{std::move(name), 0, 0, true, false};
}

// The names of the entries the filter lets through, in list order.
std::vector<std::string> visible(const EntryFilter& filter,
                                 const std::vector<ArchiveEntry>& entries) {
    // filter.entry(row) turns a shown row into an index into the full list, so entries must be the
    // list given to the last update(). With another list the indices would name the wrong entries
    // or run past its end.
    std::vector<std::string> names;
    for (std::size_t row = 0; row < filter.count(); ++row)
        names.push_back(entries[filter.entry(row)].name);
    return names;
}

// The filter rule applied to every entry, the slow and obvious way.
std::vector<std::string> expected(const std::vector<ArchiveEntry>& entries,
                                  std::string_view filter) {
    // name_matches() takes the filter already lower-cased, so that is done once here and not again
    // for each entry.
    const std::string lowered = lower_for_filter(filter);
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : entries)
        if (name_matches(entry.name, lowered)) names.push_back(entry.name);
    return names;
}

// ---- Filter --------------------------------------------------------------------------------

TEST(EntryFilter, MatchesLowerCasedSubstringsWithoutTrimming) {
    // "xab" stands directly before "cde" on purpose: a search running across the border between
    // two neighbouring names would find "abcde" there, which the last case rules out.
    const std::vector<ArchiveEntry> entries = {
        file("docs/abc.txt"),    folder("ABC/"),      file("readme.md"), file("Sommer/été.jpg"),
        file("my abc file.txt"), file("STRASSE.txt"), file("xab"),       file("cde"),
    };
    const struct {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {
        {"",
         {"docs/abc.txt", "ABC/", "readme.md", "Sommer/été.jpg", "my abc file.txt", "STRASSE.txt",
          "xab", "cde"}},
        {"ABC", {"docs/abc.txt", "ABC/", "my abc file.txt"}},
        {"abc ", {"my abc file.txt"}},  // the trailing space is part of the filter
        {" abc", {"my abc file.txt"}},
        {"ÉTÉ", {"Sommer/été.jpg"}},  // full Unicode lower-casing, not ASCII only
        {"été", {"Sommer/été.jpg"}},
        {"strasse", {"STRASSE.txt"}},
        {"zzz", {}},
        {"abcde", {}},  // "xab" followed by "cde" is two names, never one
    };
    // Each case starts with a new EntryFilter. The list and the serial 1 are the same throughout,
    // so one shared filter could answer from what it kept of the case before.
    for (const auto& c : cases) {
        EntryFilter filter;
        filter.update(entries, 1, c.filter);
        EXPECT_EQ(visible(filter, entries), c.names) << '"' << c.filter << '"';
        // The slow rule has to give the table's answers too. The random test below has only
        // expected() to compare with, so this is where expected() itself is checked.
        EXPECT_EQ(expected(entries, c.filter), c.names) << '"' << c.filter << '"';
    }
}

TEST(EntryFilter, ANulInTheFilterNeverJoinsTwoNames) {
    const std::vector<ArchiveEntry> entries = {file("xab"), file("cde")};
    EntryFilter filter;
    // The length 3 has to be given. Built from the bare literal, the string_view would end at the
    // NUL and hold just "b", which matches "xab" and would make the count 1.
    filter.update(entries, 1, std::string_view("b\0c", 3));
    EXPECT_EQ(filter.count(), 0u);
}

// Typing, deleting, pasting and switching archives in any order gives what the rule
// gives from scratch: the narrowing shortcut and the cache never change the answer.
TEST(EntryFilter, EverySequenceOfEditsAgreesWithTheRule) {
    // A fixed seed repeats the same edits on each run, so the step number in a failure message
    // leads back to the same state with the same standard library.
    std::mt19937 random(20240611);
    // The pieces mix upper and lower case with letters that take two bytes in UTF-8, so
    // lower-casing and cutting a character in half both come up during the edits.
    const std::vector<std::string> pieces = {"a", "B", "é", "É", "/", " ", "ab", "x", "ß", "SS"};
    // Joins between zero and max_pieces pieces. The result may be empty: with a maximum of 1 that
    // is about every second call, so a typing step often leaves the text as it was and update() is
    // repeated with the same arguments.
    auto random_text = [&](int max_pieces) {
        std::string text;
        const int n = std::uniform_int_distribution<int>(0, max_pieces)(random);
        for (int i = 0; i < n; ++i)
            text +=
                pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        return text;
    };
    // Each list has exactly 200 names, some of them empty or repeated. Since the length does not
    // change, it cannot give away that the list was replaced.
    auto random_entries = [&] {
        std::vector<ArchiveEntry> entries;
        for (int i = 0; i < 200; ++i)
            entries.push_back(file(random_text(6)));
        return entries;
    };

    EntryFilter filter;
    std::vector<ArchiveEntry> entries = random_entries();
    std::uint64_t serial = 1;
    std::string text;
    for (int step = 0; step < 2000; ++step) {
        // Of ten actions five type, two delete, two paste and one switches the archive. A delete
        // on an empty text falls through to pasting, because 5 and 6 are also below 9; pop_back()
        // on an empty string would be undefined.
        const int action = std::uniform_int_distribution<int>(0, 9)(random);
        if (action < 5) {
            text += random_text(1);  // typing
        } else if (action < 7 && !text.empty()) {
            text.pop_back();  // deleting (may leave half a character: still a filter)
        } else if (action < 9) {
            text = random_text(3);  // pasting over
        } else {
            // The serial has to go up together with the list. It is what tells update() that
            // results kept for the old names no longer hold, as the size stays at 200 and the
            // filter text may be unchanged.
            entries = random_entries();  // another archive, possibly the same size
            ++serial;
        }
        // Runs after each action, even one that changed nothing, so narrowing, widening, repeating
        // and switching archives are all compared with the rule.
        filter.update(entries, serial, text);
        ASSERT_EQ(visible(filter, entries), expected(entries, text)) << "step " << step;
    }
}

TEST(FilterNote, CountsMatchesAndPicksInTheirPlurals) {
    // Picked rows win over the filter: with 12 matches and 1,000 picks the note speaks of the
    // picks alone. With no matches the second sentence goes away, in reclaim mode as well, as
    // nothing would be extracted.
    const struct {
        const char* filter;
        std::size_t matches;
        std::size_t picked;
        bool reclaim;
        const char* note;
    } cases[] = {
        {"", 12, 0, false, "Everything is extracted. Pick rows to extract only those."},
        {"abc", 2, 0, false, "2 matches. Only those are extracted."},
        {" ", 1, 0, false, "1 match. Only those are extracted."},
        {"zzz", 0, 0, false, "0 matches."},
        {"a", 12'345, 0, false, "12,345 matches. Only those are extracted."},
        {"", 12, 3, false, "3 selected. Only those are extracted, folders with their contents."},
        {"a", 12, 1'000, false,
         "1,000 selected. Only those are extracted, folders with their contents."},
        // A reclaim takes every member, which the note must not contradict.
        {"", 12, 0, true, "Reclaim extracts every file, the last in the archive first."},
        {"abc", 2, 0, true, "2 matches. Reclaim extracts every file all the same."},
        {"zzz", 0, 0, true, "0 matches."},
        {"", 12, 3, true, "3 selected. Reclaim extracts every file all the same."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_note(c.filter, c.matches, c.picked, c.reclaim), c.note) << c.note;
    // The singular is used for exactly 1, and larger counts get a comma between thousands.
    EXPECT_EQ(counted(1, "file", "files"), "1 file");
    EXPECT_EQ(counted(200'000, "file", "files"), "200,000 files");
}

TEST(ModifiedText, LocalTimeOrADash) {
    // No time at all is the only input here that gives the dash; the checks below make sure that a
    // time before 1970 does not fall into the same case.
    EXPECT_EQ(modified_text(std::nullopt), "—");
    // Noon on 2024-05-03 UTC is that day in every zone within twelve hours.
    const std::string noon = modified_text(std::int64_t{1'714'737'600} * 1'000'000'000);
    EXPECT_EQ(noon.substr(0, 10), "2024-05-03");
    // Sixteen characters are ten for the date, a space and five for hours and minutes, so a local
    // time carries no seconds and no zone name.
    EXPECT_EQ(noon.size(), 16u);
    // Just before 1970 is a time like any other (in UTC where the system has no local
    // time for it).
    const std::string before = modified_text(-1);
    // The argument counts nanoseconds, so -1 lies just before the epoch. It has to round down to
    // 23:59 of the day before; cutting towards zero would show 1970. The fallback adds " UTC" and
    // is 20 characters long, which is why the 16 of a local time are accepted as the other
    // outcome.
    EXPECT_TRUE(before == "1969-12-31 23:59 UTC" || before.size() == 16u) << before;
    EXPECT_NE(before, "—");
}

// The format is Tar for plain and gzipped archives alike, so the badge has to come from the end of
// the path. "a.TAR.GZ" shows that upper and lower case count the same there.
TEST(ArchiveBadge, TarGzIsNamedAndHasNoPackedSizes) {
    const struct {
        const char* path;
        engine::ArchiveFormat format;
        const char* badge;
    } cases[] = {
        {"/d/a.zip", engine::ArchiveFormat::Zip, "ZIP"},
        {"/d/a.tar", engine::ArchiveFormat::Tar, "TAR"},
        {"/d/a.TAR.GZ", engine::ArchiveFormat::Tar, "TAR.GZ"},
        {"/d/a.tgz", engine::ArchiveFormat::Tar, "TAR.GZ"},
    };
    for (const auto& c : cases) {
        ArchiveSummary summary = testing::summary_for(c.path);
        summary.format = c.format;
        EXPECT_EQ(archive_badge(summary), c.badge) << c.path;
        // The badge and is_gzip_tar() must agree on each path. The string_view makes this a
        // comparison of the text; two char pointers would compare addresses.
        EXPECT_EQ(is_gzip_tar(summary), std::string_view(c.badge) == "TAR.GZ");
    }
}

TEST(RightToLeft, FoundInHebrewAndArabicOnly) {
    EXPECT_TRUE(has_right_to_left("docs/\u05e9\u05dc\u05d5\u05dd.txt"));
    EXPECT_TRUE(has_right_to_left("\u0645\u0631\u062d\u0628\u0627"));
    EXPECT_TRUE(has_right_to_left("\ufeb3"));  // a presentation form
    // Armenian ends right below the Hebrew block, which starts at U+0590, so this catches a range
    // that begins too low.
    EXPECT_FALSE(has_right_to_left("\u0561\u0562"));  // Armenian, just before Hebrew
    // Chinese characters and an accented letter are outside ASCII but run left to right, so a byte
    // above 127 is not enough for a yes.
    EXPECT_FALSE(has_right_to_left("\u5199\u771f/caf\u00e9.jpg"));
}

TEST(ParentText, TheFolderHoldingAPath) {
    EXPECT_EQ(parent_text("/data/photos/a.zip"), "/data/photos");
    // A slash at the end is dropped before the last part is cut off. std::filesystem's
    // parent_path() would answer "/data/photos" here, as it takes the end for an empty name.
    EXPECT_EQ(parent_text("/data/photos/"), "/data");
    EXPECT_EQ(parent_text("/data"), "/");
    // The root has nothing above it and gives an empty text, as does a bare name. "/data" above
    // still gives "/", so the two cases must be told apart.
    EXPECT_EQ(parent_text("/"), "");
    EXPECT_EQ(parent_text("a.zip"), "");
    EXPECT_EQ(parent_text(""), "");
}

// ---- Pages in a frame ------------------------------------------------------------------------

class Pages : public ::testing::Test {
protected:
    // Both fakes are declared before state because its initializer passes them to fake_services().
    // Members are built in this order and destroyed in reverse, so the fakes also outlive the
    // state made with them.
    testing::FakeClocks clocks;
    // Started work waits here until run_all(). A test can therefore look at the busy state first,
    // then let the job run, and then draw a frame() in which the state takes in the result.
    testing::HeldThreads threads;
    AppState state{testing::fake_services(clocks, threads)};
    testing::FakeToolkit toolkit;

    void frame() { testing::run_frame(state, toolkit); }

    // Takes the summary by value, so a test can pass a copy and go on changing its own.
    // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on.
    void open(ArchiveSummary summary) {
        apply_archive_summary(state, std::move(summary), false);
        ASSERT_TRUE(state.archive);
    }

    // The scroll area of the contents list, once a frame has drawn it.
    static ImGuiWindow* entry_list_window() {
        // ImGui keeps its window objects after they stop being drawn, so Active is needed to leave
        // out a list from an earlier frame. The name is searched and not compared, because a child
        // window's full name also holds its parent's name.
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(window->Name).find("##entries") != std::string_view::npos &&
                window->Active)
                return window;
        return nullptr;
    }
};

TEST_F(Pages, TheArchivePageFiltersWhatItLists) {
    open(testing::summary_for("/data/a.zip"));  // docs/abc.txt and ABC/
    state.filter = "ABC";
    frame();
    EXPECT_EQ(state.entry_filter.count(), 2u);
    // "docs/abc.txt" and "ABC/" both contain "abc", but neither has a space after it, so the count
    // falls from 2 to 0.
    state.filter = "abc ";
    frame();
    EXPECT_EQ(state.entry_filter.count(), 0u);
    EXPECT_EQ(entry_list_window(), nullptr);  // nothing to list, no scroll area
    EXPECT_FALSE(extract_button_enabled(state));  // and nothing to extract
    state.filter.clear();
    frame();
    EXPECT_EQ(state.entry_filter.count(), 2u);

    // A new summary of the same size is another archive: its names are the ones matched.
    ArchiveSummary other = testing::summary_for("/data/b.zip");
    // Two entries again, as in the archive before. Only the second one matches, so the check below
    // also shows that row 0 of the filter maps to entry 1.
    other.entries = {file("photos/x.jpg"), file("abc.doc")};
    open(std::move(other));
    state.filter = "abc";
    frame();
    ASSERT_EQ(state.entry_filter.count(), 1u);
    EXPECT_EQ(state.archive->entries[state.entry_filter.entry(0)].name, "abc.doc");
}

// Tab and Shift+Tab go round the filter, the list and the setup's controls in the order
// they are drawn; Space acts on the control that has the focus; the list takes the
// arrows only while it has it; typing goes to the filter while it has it.
TEST_F(Pages, TabMovesTheFocusBetweenTheFilterTheListAndTheSetup) {
    ArchiveSummary summary = testing::summary_for("/data/a.zip");
    summary.entries = {file("a.txt"), file("b.txt"), file("c.txt")};
    open(std::move(summary));
    // A destination makes the extract button usable, and the round of stops expected below
    // includes that button.
    state.destination = "/tmp/out";
    // Sends the key in one frame, then draws at least one more without input and at most three,
    // going on only while the tab stops are still settling. A check made right after the key's own
    // frame could come before a field has the keyboard.
    const auto press = [&](Key key, bool shift = false) {
        FrameInput input;
        input.keys = {KeyPress{key, false, shift}};
        testing::run_frame(state, toolkit, input);
        // A field takes the keyboard within the frames the window draws at once.
        for (int i = 0; i < 3 && (i == 0 || state.tab_stops.settling); ++i)
            frame();
    };
    frame();
    EXPECT_TRUE(state.tab_stops.focused.empty());
    // The confirmation box is absent from this round because the page starts in keep mode; it
    // joins further down, once reclaim is chosen.
    const std::vector<std::string> forward = {"filter", "list",  "destination", "browse",
                                              "keep",   "reclaim", "extract",   "test"};
    for (const std::string& stop : forward) {
        press(Key::Tab);
        EXPECT_EQ(state.tab_stops.focused, stop);
        // A field takes the keyboard; any other stop leaves no field holding it.
        EXPECT_EQ(ImGui::GetCurrentContext()->ActiveId != 0,
                  stop == "filter" || stop == "destination")
            << stop;
    }
    press(Key::Tab);  // round again
    EXPECT_EQ(state.tab_stops.focused, "filter");
    press(Key::Tab, true);
    EXPECT_EQ(state.tab_stops.focused, "test");
    // Two steps back from "test" pass "extract" and end on "reclaim".
    press(Key::Tab, true);
    press(Key::Tab, true);
    EXPECT_EQ(state.tab_stops.focused, "reclaim");
    press(Key::Space);  // the focused choice is taken
    EXPECT_TRUE(state.reclaim_mode);
    press(Key::Tab);  // the confirmation box now stands between the choice and the button
    EXPECT_EQ(state.tab_stops.focused, "confirm");
    press(Key::Space);
    EXPECT_TRUE(state.reclaim_confirmed);

    // Arrows move the list's rows only while the list has the focus.
    press(Key::Down);
    // The focus is on the confirmation box at this point, so the arrow must leave the list without
    // a focused row.
    EXPECT_EQ(state.browser.focus(), std::nullopt);
    // Tabs past whatever stops lie in between, so this part does not depend on their number. It
    // ends only because the list is one of the stops in the round.
    while (state.tab_stops.focused != "list")
        press(Key::Tab);
    press(Key::Down);
    press(Key::Down);
    // The first arrow enters the list at row 0 and the second moves on to row 1.
    EXPECT_EQ(state.browser.focus(), 1u);

    // Shift+Tab back to the filter: typed text lands there.
    press(Key::Tab, true);
    EXPECT_EQ(state.tab_stops.focused, "filter");
    // The character is queued in ImGui before the frame that reads it. Of the three names only
    // "b.txt" contains it, which leaves one row.
    ImGui::GetIO().AddInputCharacter('b');
    frame();
    frame();
    EXPECT_EQ(state.filter, "b");
    EXPECT_EQ(state.browser.row_count(), 1u);
    // The toolkit's context outlives this test's window: nothing may keep the keyboard.
    state.tab_stops.focused.clear();
    ImGui::ClearActiveID();
    frame();
    frame();
}

TEST_F(Pages, OnlyTheRowsInViewAreBuilt) {
    ArchiveSummary summary = testing::summary_for("/data/big.zip");
    summary.entries.clear();
    constexpr std::size_t kEntries = 200'000;
    for (std::size_t i = 0; i < kEntries; ++i)
        summary.entries.push_back(file("folder/file_" + std::to_string(i) + ".bin", i));
    open(std::move(summary));
    frame();
    ASSERT_EQ(state.browser.row_count(), 1u);  // the top holds one folder
    // All names start with "folder/", so the top level is a single row and the 200,000 files are
    // listed only after that row is opened.
    activate_row(state, 0, toolkit);
    frame();
    frame();
    const ImGuiWindow* list = entry_list_window();
    ASSERT_NE(list, nullptr);
    // Compact rows of 28 points without gaps.
    EXPECT_FLOAT_EQ(list->ContentSize.y, static_cast<float>(kEntries) * 28.0f);
    // A frame draws a screenful of rows, not 200,000 of them (a row's texts take a few
    // hundred vertices).
    EXPECT_LT(list->DrawList->VtxBuffer.Size, 20'000);

    state.filter = "FILE_19999";  // file_19999 and file_199990 to file_199999
    frame();
    frame();  // the toolkit measures a window's contents in the frame after
    EXPECT_EQ(state.entry_filter.count(), 11u);
    ASSERT_NE(entry_list_window(), nullptr);
    // The height follows the matches: 11 rows of 28 points are 308. The window is looked up again,
    // so that it is known to be drawn in the latest frame.
    EXPECT_FLOAT_EQ(entry_list_window()->ContentSize.y, 11 * 28.0f);
}

// The size from the progress counts only while the job kind is Reclaim and an update has arrived.
// At the end the update still says 60, but the Extract kind brings back the archive's own 100.
TEST_F(Pages, ArchiveSizeFollowsAReclaimJob) {
    open(testing::summary_for("/data/a.zip"));  // archive_size 100
    EXPECT_EQ(shown_archive_size(state), 100u);
    state.job_kind = JobKind::Reclaim;
    EXPECT_EQ(shown_archive_size(state), 100u);  // no progress yet
    ProgressUpdate update;
    update.archive_size = 60;
    state.progress = update;
    EXPECT_EQ(shown_archive_size(state), 60u);
    state.job_kind = JobKind::Extract;
    EXPECT_EQ(shown_archive_size(state), 100u);
}

// The looks are not checked, only that each frame gets through and the activity gains its entry.
// State carries over from one frame to the next, so the order of the steps decides which
// combinations are drawn.
TEST_F(Pages, EveryPageDrawsInEveryState) {
    frame();  // drop zone
    open(testing::summary_for("/data/a.zip"));
    frame();
    state.reclaim_mode = true;
    frame();
    state.filter = "nothing matches this";
    frame();
    state.show_how_it_works = true;
    frame();
    // The job is held until run_all(), so the extract, create and activity pages below are all
    // drawn while it counts as running.
    start_test_job(state, toolkit.context());
    frame();  // busy: disabled blocks
    state.page = Page::CreateArchive;
    frame();
    // "/" and "name-only" have an empty parent_text(), while the path between them has one, so the
    // source rows are drawn with and without a parent folder.
    state.create_sources = {"/", "/data/photos", "name-only"};
    frame();
    state.page = Page::Activity;
    frame();
    // Running the job is not enough: the next frame takes in its end, and after that the activity
    // holds exactly one entry.
    threads.run_all();
    frame();
    EXPECT_EQ(state.activity.size(), 1u);
    frame();
}

// ---- Extraction setup ------------------------------------------------------------------------

struct SetupCase {
    // Table rows are plain value lists in the order of these fields, so moving a field means
    // changing each row. After the name, six values set up the state and the last five are the
    // answers expected from the rules.
    const char* name;
    bool busy = false;
    bool recovery = false;
    bool compatible = true;
    bool reclaim = false;
    bool confirmed = false;
    const char* destination = "/out";
    // What the column shows.
    bool keep_enabled;
    bool reclaim_enabled;
    const char* label;
    bool extract_enabled;
    bool test_enabled;
};

TEST_F(Pages, SetupStateTable) {
    // The label follows the chosen mode and the journal even while the button is disabled. A
    // journal leaves reclaim as the one choice and locks the test, a busy state disables every
    // control checked here, and no-break spaces count as an empty destination just like plain
    // ones.
    const SetupCase cases[] = {
        {"keep, no destination", false, false, true, false, false, "", true, true, "Extract files",
         false, true},
        {"keep, destination of spaces", false, false, true, false, false, "   ", true, true,
         "Extract files", false, true},
        {"keep, destination of no-break spaces", false, false, true, false, false, "\u00A0\u3000",
         true, true, "Extract files", false, true},
        {"keep, destination set", false, false, true, false, false, "/out", true, true,
         "Extract files", true, true},
        {"reclaim, not confirmed", false, false, true, true, false, "/out", true, true,
         "Extract & reclaim", false, true},
        {"reclaim, confirmed", false, false, true, true, true, "/out", true, true,
         "Extract & reclaim", true, true},
        {"recovery journal, not confirmed", false, true, true, true, false, "/out", false, true,
         "Resume reclaim", false, false},
        {"recovery journal, confirmed", false, true, true, true, true, "/out", false, true,
         "Resume reclaim", true, false},
        {"not reclaim-compatible", false, false, false, false, false, "/out", true, false,
         "Extract files", true, true},
        {"busy", true, false, true, false, false, "/out", false, false, "Extract files", false,
         false},
        {"busy, reclaim confirmed", true, false, true, true, true, "/out", false, false,
         "Extract & reclaim", false, false},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveSummary summary = testing::summary_for("/data/a.zip");
        summary.recovery_pending = c.recovery;
        summary.reclaim_compatible = c.compatible;
        // Opening comes before the assignments below because it sets some of the same fields: with
        // a journal it chooses reclaim and takes the confirmation away. In the other order the
        // row's own values would be lost.
        open(std::move(summary));
        state.busy = c.busy;
        state.reclaim_mode = c.reclaim;
        state.reclaim_confirmed = c.confirmed;
        state.destination = c.destination;
        EXPECT_EQ(keep_choice_enabled(state), c.keep_enabled);
        EXPECT_EQ(reclaim_choice_enabled(state), c.reclaim_enabled);
        EXPECT_EQ(extract_button_label(state), c.label);
        EXPECT_EQ(extract_button_enabled(state), c.extract_enabled);
        EXPECT_EQ(test_button_enabled(state), c.test_enabled);
        frame();  // and the column draws in that state
        // One state serves all the rows, so it is made idle again before the next row opens its
        // archive.
        state.busy = false;
    }
}

TEST_F(Pages, ARecoveryJournalPreselectsReclaimAndLocksTheTest) {
    ArchiveSummary summary = testing::summary_for("/data/a.zip");
    summary.recovery_pending = true;
    // The destination of the interrupted run takes the place of the usual suggestion beside the
    // archive, because the files already extracted are there.
    summary.recovery_destination = Path("/first/run");
    open(std::move(summary));
    EXPECT_TRUE(state.reclaim_mode);
    // The mode is chosen in advance but the confirmation is not: the user still has to tick it
    // before the reclaim can resume.
    EXPECT_FALSE(state.reclaim_confirmed);
    EXPECT_EQ(state.destination, "/first/run");
    EXPECT_FALSE(keep_choice_enabled(state));
    EXPECT_FALSE(test_button_enabled(state));
    EXPECT_EQ(reclaim_warning(*state.archive),
              "Recovery journal found. Keep the original destination and previously extracted "
              "files in place.");
    frame();
    EXPECT_FALSE(test_button_enabled(state));  // idle, and still locked
}

// With a recovery journal the test button's place holds "Abandon recovery…": it asks
// first, with what stays where; only a confirmation removes the journal, and the archive
// is then read again. A refusal is shown and nothing is asked.
TEST_F(Pages, AbandoningARecoveryAsksFirstThenReadsTheArchiveAgain) {
    // Counts the calls that really abandon, so the test can tell asking from doing: it stays 0
    // through the question and its cancellation.
    int abandoned = 0;
    engine::AbandonReport report;
    report.archive = Path("/data/a.zip");
    report.members = 3;
    report.destination = Path("/first/run");
    report.outputs = 1;
    Result<engine::AbandonReport> plan = report;
    // plan is captured by reference, so assigning a failure to it further down turns this same
    // fake into one that refuses.
    state.services.engine.plan_abandon_reclaim = [&](std::string_view path) {
        EXPECT_EQ(path, engine::path_text(Path("/data/a.zip")));
        return plan;
    };
    state.services.engine.abandon_reclaim = [&](std::string_view) {
        ++abandoned;
        return Result<engine::AbandonReport>(report);
    };

    open(testing::summary_for("/data/a.zip"));
    EXPECT_FALSE(abandon_button_shown(state));  // no journal: the test button stays
    // The click checks the rule itself and does not rely on the button being hidden, so without a
    // journal it asks nothing.
    click_abandon(state);
    EXPECT_FALSE(state.abandon_prompt);

    ArchiveSummary summary = testing::summary_for("/data/a.zip");
    summary.recovery_pending = true;
    open(std::move(summary));
    EXPECT_TRUE(abandon_button_shown(state));
    // A running job disables the button but does not hide it, and the click is ignored in that
    // state too.
    state.busy = true;
    EXPECT_FALSE(abandon_button_enabled(state));
    click_abandon(state);
    EXPECT_FALSE(state.abandon_prompt);
    state.busy = false;
    EXPECT_TRUE(abandon_button_enabled(state));

    click_abandon(state);
    ASSERT_TRUE(state.abandon_prompt);
    // The question is the engine's own summary of the plan, so it names what this archive's
    // recovery holds and not a fixed text.
    EXPECT_EQ(*state.abandon_prompt, engine::abandon_summary(report));
    frame();  // the question is drawn; nothing happens until it is answered
    EXPECT_EQ(abandoned, 0);
    cancel_abandon(state);
    frame();
    EXPECT_FALSE(state.abandon_prompt);
    EXPECT_EQ(abandoned, 0);

    click_abandon(state);
    confirm_abandon(state, toolkit.context());
    // The count is already 1 before the held threads run, so abandoning happens inside
    // confirm_abandon() itself. Only the reading afterwards is a job.
    EXPECT_EQ(abandoned, 1);
    EXPECT_FALSE(state.abandon_prompt);
    EXPECT_TRUE(state.busy);  // reading the archive again
    EXPECT_EQ(state.job_kind, JobKind::ReadArchive);
    // Lets the reading finish and the frame take it in, so the refusal below is tried on an idle
    // state.
    threads.run_all();
    frame();

    plan = fail("The interrupted reclaim step must be finished first");
    ArchiveSummary again = testing::summary_for("/data/a.zip");
    again.recovery_pending = true;
    open(std::move(again));
    click_abandon(state);
    EXPECT_FALSE(state.abandon_prompt);
    // The engine's message is shown behind a prefix that says which action failed, and the count
    // stays at 1.
    EXPECT_EQ(state.attention,
              "Cannot abandon recovery: The interrupted reclaim step must be finished first");
    EXPECT_EQ(abandoned, 1);
}

TEST_F(Pages, ReclaimNotesAndWarnings) {
    ArchiveSummary zip = testing::summary_for("/data/a.zip");
    EXPECT_EQ(reclaim_choice_note(zip), "Remove verified files from the ZIP as you go.");
    EXPECT_EQ(reclaim_warning(zip),
              "Completed files permanently leave the archive. Keep the output and recovery "
              "journal in place.");

    ArchiveSummary tar = testing::summary_for("/data/a.tar");
    tar.format = engine::ArchiveFormat::Tar;
    tar.reclaim_compatible = false;
    // The note in the summary is preferred as the reason for the missing choice. Once it is
    // cleared below, a general sentence takes its place.
    tar.reclaim_note = "Reclaim mode is only available for ZIP archives.";
    EXPECT_EQ(reclaim_choice_note(tar), "Reclaim mode is only available for ZIP archives.");
    open(tar);
    EXPECT_FALSE(reclaim_choice_enabled(state));
    EXPECT_TRUE(test_button_enabled(state));
    frame();

    // Changes only this test's copy. The page got its own when open(tar) was called, so the state
    // is not affected.
    tar.reclaim_note.clear();
    EXPECT_EQ(reclaim_choice_note(tar), "Reclaim mode is only available for compatible ZIP files.");
}

TEST_F(Pages, TheConfirmationSurvivesModeSwitches) {
    open(testing::summary_for("/data/a.zip"));
    state.reclaim_mode = true;
    state.reclaim_confirmed = true;
    // A frame is drawn after each switch, so the test would also notice if drawing the page in
    // either mode cleared the tick.
    frame();
    state.reclaim_mode = false;  // "Keep archive"
    frame();
    EXPECT_EQ(extract_button_label(state), "Extract files");
    EXPECT_EQ(mode_footnote(state), "Existing files are never overwritten.");
    EXPECT_TRUE(state.reclaim_confirmed);
    state.reclaim_mode = true;  // "Reclaim space" again: still ticked
    frame();
    EXPECT_TRUE(state.reclaim_confirmed);
    EXPECT_TRUE(extract_button_enabled(state));
    EXPECT_EQ(mode_footnote(state),
              "Space returns as complete files leave the ZIP, in about the time keeping the "
              "archive takes.");
}

TEST_F(Pages, ClicksAreCheckedAgainWhenTheyArrive) {
    open(testing::summary_for("/data/a.zip"));
    // Spaces alone count as no destination, so the click starts nothing although an archive is
    // open.
    state.destination = "  ";
    click_extract(state, toolkit.context());
    EXPECT_FALSE(state.busy);
    state.destination = "  /out/here  ";
    state.reclaim_mode = true;
    click_extract(state, toolkit.context());  // not confirmed
    EXPECT_FALSE(state.busy);
    // The number of started threads shows that neither click began work, which the busy flag alone
    // would not prove.
    EXPECT_EQ(*threads.started, 0);

    state.reclaim_confirmed = true;
    click_extract(state, toolkit.context());
    EXPECT_TRUE(state.busy);
    EXPECT_EQ(state.job_kind, JobKind::Reclaim);
    // The spaces around the destination are trimmed before the job gets it.
    EXPECT_EQ(state.last_destination, "/out/here");
    // Both clicks arrive while the reclaim is held, and both must be dropped: the count of started
    // threads stays at 1.
    click_extract(state, toolkit.context());  // busy
    click_test(state, toolkit.context());
    EXPECT_EQ(*threads.started, 1);
    threads.run_all();
    frame();
    // Stops the test if the job has not ended, because the clicks below would be ignored while
    // busy and fail for a misleading reason.
    ASSERT_FALSE(state.busy);

    state.reclaim_mode = false;
    click_extract(state, toolkit.context());
    EXPECT_EQ(state.job_kind, JobKind::Extract);
    threads.run_all();
    frame();
    click_test(state, toolkit.context());
    EXPECT_EQ(state.job_kind, JobKind::Test);
    // One thread each for the reclaim, the extraction and the test; the four refused clicks added
    // none.
    EXPECT_EQ(*threads.started, 3);
}

TEST_F(Pages, TheFolderPickerStartsAtTheDestinationAndReplacesIt) {
    open(testing::summary_for("/data/a.zip"));
    browse_destination(state, toolkit);  // cancelled
    ASSERT_EQ(toolkit.folder_starts.size(), 1u);
    // The suggested folder is the archive's name without its extension plus "-unpacked", beside
    // the archive. Joining it with std::filesystem gives the separator of the platform the test
    // runs on.
    const std::string destination = (std::filesystem::path("/data") / "a-unpacked").string();
    EXPECT_EQ(toolkit.folder_starts[0], destination);
    EXPECT_EQ(state.destination, destination);
    toolkit.next_folder = std::optional<std::string>("/media/usb/photos");
    browse_destination(state, toolkit);
    EXPECT_EQ(state.destination, "/media/usb/photos");
    // A dialog that fails differs from one that is cancelled: the destination stays in both cases,
    // but only the failure leaves a message.
    toolkit.next_folder = fail("The file dialog could not be shown: GTK cannot open the display");
    browse_destination(state, toolkit);
    EXPECT_EQ(state.destination, "/media/usb/photos");
    EXPECT_EQ(state.attention, "The file dialog could not be shown: GTK cannot open the display");
}

// ---- Free space --------------------------------------------------------------------------------

TEST(FreeSpace, WalksUpToTheNearestExistingFolder) {
    const std::set<Path> existing = {"/", "/data", "/data/x"};
    // Looks the path up in the set above, so the walk is tested without touching the disk.
    const auto exists = [&](const Path& p) { return existing.count(p) > 0; };
    EXPECT_EQ(nearest_existing("/data/x", exists), Path("/data/x"));
    EXPECT_EQ(nearest_existing("/data/x/new/deeper", exists), Path("/data/x"));
    // The slash at the end makes an empty last part, which must not stop the walk or count as a
    // folder of its own.
    EXPECT_EQ(nearest_existing("/data/x/new/", exists), Path("/data/x"));
    EXPECT_EQ(nearest_existing("/missing/a/b", exists), Path("/"));
    // "relative" is not in the set either. The walk ends there because nothing is left above it,
    // so the result need not exist.
    EXPECT_EQ(nearest_existing("relative/a", exists), Path("relative"));
    const auto nothing = [](const Path&) { return false; };
    // The root is its own parent, so the walk must stop there even when the query denies that it
    // exists; otherwise it would not end.
    EXPECT_EQ(nearest_existing("/a/b", nothing), Path("/"));  // stops at the root
}

TEST(FreeSpace, OnTheRealFileSystem) {
    quarn::testing::TempDir dir;
    const auto real = system_volume_queries();
    EXPECT_EQ(nearest_existing(dir / "new" / "deeper", real.exists), dir.path());
    EXPECT_EQ(nearest_existing("/quarn-no-such-folder/a/b", real.exists), Path("/"));
    // Only the start of the line is checked further down, as the amount depends on the disk the
    // test runs on.
    const auto line = free_space_line((dir / "new" / "deeper").string(), real);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Free at destination: ")) << *line;
}

TEST(FreeSpace, TheLineNamesTheAncestorsVolumeOrNothing) {
    std::vector<Path> asked;
    // The first function answers whether a path exists and the second how much is free there. The
    // second records each path, so the test can see what was asked.
    VolumeQueries queries{
        [](const Path& p) { return p == Path("/mnt/disk"); },
        [&](const Path& p) -> Result<std::uint64_t> {
            asked.push_back(p);
            if (p == Path("/mnt/disk")) return 1536;
            return fail("No such file or directory");
        },
    };
    // The text is trimmed, then the walk goes from "/mnt/disk/a/b" over "/mnt/disk/a" to
    // "/mnt/disk". The 1536 bytes free there are shown as 1.5 KB, counting 1024 bytes to a KB.
    EXPECT_EQ(free_space_line("  /mnt/disk/a/b  ", queries), "Free at destination: 1.5 KB");
    // Free space is asked once and only for the folder found, since a query on the missing folders
    // below it would fail.
    EXPECT_EQ(asked, std::vector<Path>{Path("/mnt/disk")});
    // A volume that is not there (the query fails): no line.
    EXPECT_EQ(free_space_line("/gone/x", queries), std::nullopt);
    // Nothing on the way from "/gone/x" exists, so the walk ends at the root. The query is made
    // there and fails, which gives no line.
    EXPECT_EQ(asked.back(), Path("/"));
    // An empty destination asks nothing.
    asked.clear();
    EXPECT_EQ(free_space_line("   ", queries), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

// ---- Create page -----------------------------------------------------------------------------

TEST(CreatePage, SaveDialogPathsEndInZip) {
    // Only a dot in the last part of the path starts an extension: "/home/a.b/c" keeps its folder
    // name and gets ".zip" added. A leading dot belongs to the name, so ".hidden" is extended and
    // not replaced, and "x.ZIP" ends up in lower case.
    const struct {
        const char* picked;
        const char* field;
    } cases[] = {
        {"/home/me/backup.tar", "/home/me/backup.zip"},
        {"/home/me/noext", "/home/me/noext.zip"},
        {"/home/a.b/c", "/home/a.b/c.zip"},
        {"a.b/c", "a.b/c.zip"},
        {"/home/me/x.ZIP", "/home/me/x.zip"},
        {"/home/me/Archive.zip", "/home/me/Archive.zip"},
        {"/home/me/backup.tar.gz", "/home/me/backup.tar.zip"},  // only the last extension
        {"/home/me/.hidden", "/home/me/.hidden.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_zip_extension(c.picked), c.field) << c.picked;
}

TEST_F(Pages, DismissClearsTheFailureAndOtherPagesSayReady) {
    open(testing::summary_for("/data/a.zip"));
    EXPECT_EQ(footer_status(state), "Archive ready");
    // The same state reads differently by page: the archive's status belongs to the extract page,
    // and the create page says only that it is ready.
    state.page = Page::CreateArchive;
    EXPECT_EQ(footer_status(state), "Ready");
    state.page = Page::Extract;
    state.attention = "A destination file already exists";
    state.headline = "Could not finish";
    state.status = "Needs attention";
    dismiss_attention(state);
    // Dismissing a failure clears the message and its headline together and puts the status back
    // to that of the open archive.
    EXPECT_FALSE(state.attention);
    EXPECT_FALSE(state.headline);
    EXPECT_EQ(state.status, "Archive ready");
    // Here the headline tells of a success and the message is about something later, so dismissing
    // the message must not take the headline away.
    state.headline = "All unpacked.  —  3 files in 0.1s";  // a finished job's card stays
    state.attention = "Could not open folder: gone";
    dismiss_attention(state);
    EXPECT_TRUE(state.headline);
}

TEST(CreatePage, CountLineSaysItemOrItems) {
    EXPECT_EQ(source_count_line(0),
              "0 source items. Folder contents are included recursively. ZIP uses Deflate "
              "compression.");
    EXPECT_EQ(source_count_line(1),
              "1 source item. Folder contents are included recursively. ZIP uses Deflate "
              "compression.");
    // The first 20 characters reach just past "items. ", which covers the thousands comma and the
    // plural without repeating the fixed sentences.
    EXPECT_EQ(source_count_line(1'500).substr(0, 20), "1,500 source items. ");
}

TEST_F(Pages, CreateButtonNeedsSourcesAndAnOutput) {
    EXPECT_FALSE(create_button_enabled(state));
    state.create_sources = {"/data/photos"};
    EXPECT_FALSE(create_button_enabled(state));
    // Spaces count as no output, as they do for the destination, so the button stays disabled and
    // the click below starts nothing.
    state.create_output = "   ";
    EXPECT_FALSE(create_button_enabled(state));
    click_create(state, toolkit.context());
    EXPECT_FALSE(state.busy);
    state.create_output = " /out/new.zip ";
    EXPECT_TRUE(create_button_enabled(state));
    state.page = Page::CreateArchive;
    frame();

    click_create(state, toolkit.context());
    EXPECT_TRUE(state.busy);
    EXPECT_EQ(state.job_kind, JobKind::Create);
    // For a created archive the last destination is the folder holding it: " /out/new.zip " is
    // trimmed and then cut to "/out".
    EXPECT_EQ(state.last_destination, "/out");
    EXPECT_FALSE(create_button_enabled(state));  // the whole row is disabled while busy
    frame();
    click_create(state, toolkit.context());
    // The second click came while the first job was held, so there is still just one thread.
    EXPECT_EQ(*threads.started, 1);
    EXPECT_EQ(state.create_sources, std::vector<std::string>{"/data/photos"});  // kept

    threads.run_all();
    frame();
    state.create_sources.clear();  // "Clear list"
    EXPECT_FALSE(create_button_enabled(state));
    frame();
}

TEST_F(Pages, CreateDialogsFillTheListAndTheOutput) {
    // "/a//one.txt" is the first path written with a doubled slash. It has to be recognised as the
    // same file, so three picked names become two rows.
    toolkit.next_files = std::vector<std::string>{"/a/one.txt", "/a/two.txt", "/a//one.txt"};
    add_files_from_dialog(state, toolkit);
    EXPECT_EQ(state.create_sources, (std::vector<std::string>{"/a/one.txt", "/a/two.txt"}));
    toolkit.next_folder = std::optional<std::string>("/a/photos");
    add_folder_from_dialog(state, toolkit);
    add_folder_from_dialog(state, toolkit);  // the same folder again: one row
    EXPECT_EQ(state.create_sources.size(), 3u);
    // Adding a folder passes an empty start, unlike browsing for the destination, which starts at
    // the folder already set.
    EXPECT_EQ(toolkit.folder_starts, (std::vector<std::string>{"", ""}));  // no start folder

    // The picked path goes through the same extension rule as above, so choosing "backup.tar" sets
    // the output to "backup.zip".
    toolkit.next_save = std::optional<std::string>("/backups/backup.tar");
    browse_output(state, toolkit);
    EXPECT_EQ(state.create_output, "/backups/backup.zip");
    EXPECT_EQ(toolkit.last_suggested_name, "Archive.zip");
    ASSERT_TRUE(toolkit.last_filter);
    EXPECT_EQ(toolkit.last_filter->name, "ZIP archive");
    EXPECT_EQ(toolkit.last_filter->extensions, std::vector<std::string>{"zip"});
    // An empty optional is a dialog that worked but was left without a choice, which is not the
    // same as fail(). The output chosen before must stay.
    toolkit.next_save = std::optional<std::string>();  // cancelled
    browse_output(state, toolkit);
    EXPECT_EQ(state.create_output, "/backups/backup.zip");

    // While a job runs the dialogs do not open.
    state.busy = true;
    add_files_from_dialog(state, toolkit);
    // The one dialog counted is the call at the top of this test; the click while busy added none.
    EXPECT_EQ(toolkit.files_dialogs, 1);
}

}  // namespace
}  // namespace quarn::app
