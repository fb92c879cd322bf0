/*
 * Drives the window's frame loop without a display and checks the state and toolkit commands that
 * come out. A test starts a job, whose worker is held in a queue, then moves the clock, lets the
 * worker run and draws a frame that takes in its messages; checks made before that last step see a
 * job still running. The fixture holds one application state for the whole test, so consecutive
 * jobs also show what an ended job leaves behind. Plain tests without the fixture cover the text,
 * fraction and image helpers.
 */
#include "app/frame.hpp"

#include <gtest/gtest.h>

#include "app/capture.hpp"
#include "app/jobs.hpp"
#include "app/page_rules.hpp"
#include "app/regions.hpp"
#include "fakes.hpp"
#include "support/temp_dir.hpp"

namespace quarn::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeToolkit;

// Every figure can be traced to the window: bytes are 100 per file, so 12 files give 1200, while
// the archive size and reclaimed room are fixed at distinct values so that a mix-up would show.
JobOutcome outcome(engine::JobStatus status, std::uint64_t files,
                   std::string destination = "/out") {
    JobOutcome o;
    o.status = status;
    o.files = files;
    o.bytes = files * 100;
    o.destination = destination;
    o.archive_size = 5000;
    o.reclaimed = 700;
    return o;
}

class Frame : public ::testing::Test {
protected:
    // The clocks and threads are declared before the state because its initializer builds the
    // services from them, and members are initialized in declaration order.
    testing::FakeClocks clocks;
    testing::HeldThreads threads;
    AppState state{testing::fake_services(clocks, threads)};
    FakeToolkit toolkit;

    void frame(const FrameInput& input = {}) { testing::run_frame(state, toolkit, input); }

    // An open archive, so that extraction and reclaim may start.
    void open(const std::string& path = "/data/a.zip") {
        // Starting merely queues the worker. run_all() then performs the read, and the frame takes
        // in its result, so the state is idle and ready only after all three steps.
        start_open_job(state, path, toolkit.context());
        threads.run_all();
        frame();
        ASSERT_FALSE(state.busy);
        ASSERT_EQ(state.status, "Archive ready");
    }

    // Starts a job of `kind` whose engine answers with `result`; the worker is held.
    void start(JobKind kind, Result<JobOutcome> result) {
        // A generic lambda fits the three different engine signatures. It holds its own copy of
        // the result, so it stays valid after this method returns. extract_selected keeps its
        // default answer.
        auto answer = [result](auto&&...) { return result; };
        state.services.engine.extract_archive = answer;
        state.services.engine.test_archive = answer;
        state.services.engine.create_zip = answer;
        switch (kind) {
            case JobKind::Extract:
            case JobKind::Reclaim:
                // Extraction and reclaim share one start function, and this flag decides which
                // kind it becomes. The confirmation is set again on each call because a finished
                // job clears it.
                state.reclaim_mode = kind == JobKind::Reclaim;
                state.reclaim_confirmed = true;
                start_extract_job(state, toolkit.context());
                break;
            case JobKind::Test:
                start_test_job(state, toolkit.context());
                break;
            case JobKind::Create:
                state.create_sources = {"/src"};
                state.create_output = "/out/new.zip";
                start_create_job(state, toolkit.context());
                break;
            // Reading is started through open(). Nothing starts here, so the check below would
            // fail for this kind.
            case JobKind::ReadArchive:
                break;
        }
        ASSERT_TRUE(state.busy);
        ASSERT_EQ(state.job_kind, kind);
    }
};

TEST(Headline, TitleDashFilesAndSecondsWithOneDecimal) {
    // The dash, the plural and the rounding are all fixed here: 1 takes "file" while 0 takes
    // "files", and 0.04 s rounds down to 0.0s.
    EXPECT_EQ(compose_headline("All unpacked.", 12, 3.4f), "All unpacked.  —  12 files in 3.4s");
    EXPECT_EQ(compose_headline("Your ZIP is ready", 1, 0.04f),
              "Your ZIP is ready  —  1 file in 0.0s");
    EXPECT_EQ(compose_headline("Stopped safely", 0, 0.0f), "Stopped safely  —  0 files in 0.0s");
}

TEST_F(Frame, OutcomeTextsForEveryKindAndEnding) {
    const struct {
        JobKind kind;
        engine::JobStatus status;
        const char* headline;
        const char* detail;
        const char* state_status;
        const char* result;
    } cases[] = {
        {JobKind::Extract, engine::JobStatus::Completed, "All unpacked.  —  12 files in 3.4s",
         "/out", "Complete", "Completed"},
        {JobKind::Extract, engine::JobStatus::Cancelled, "Stopped safely  —  12 files in 3.4s",
         "/out", "Stopped", "Stopped"},
        {JobKind::Reclaim, engine::JobStatus::Completed,
         "Unpacked. Room reclaimed.  —  12 files in 3.4s", "/out", "Archive ready", "Completed"},
        {JobKind::Reclaim, engine::JobStatus::Cancelled, "Stopped safely  —  12 files in 3.4s",
         "Reopen the same ZIP to resume with its journal and outputs in place.", "Archive ready",
         "Stopped"},
        {JobKind::Test, engine::JobStatus::Completed,
         "Integrity check complete  —  12 files in 3.4s", "", "Complete", "Completed"},
        {JobKind::Test, engine::JobStatus::Cancelled, "Stopped safely  —  12 files in 3.4s", "",
         "Stopped", "Stopped"},
        {JobKind::Create, engine::JobStatus::Completed, "Your ZIP is ready  —  12 files in 3.4s",
         "/out", "Complete", "Completed"},
        {JobKind::Create, engine::JobStatus::Cancelled, "Stopped safely  —  12 files in 3.4s",
         "/out", "Stopped", "Stopped"},
    };
    // One open serves all the cases. Each start() therefore also relies on the previous case
    // having left the window idle with its archive still open, even after a stopped reclaim.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(job_label(c.kind)) + " " + std::string(status_text(c.status)));
        start(c.kind, outcome(c.status, 12));
        // Time moves while the worker is held, so the job appears to have taken 3400 ms, which the
        // headline shows as 3.4s.
        clocks.advance(3400ms);
        threads.run_all();
        frame();
        EXPECT_FALSE(state.busy);
        EXPECT_FALSE(state.reclaim_confirmed);
        EXPECT_EQ(state.headline, c.headline);
        ASSERT_TRUE(state.progress);
        // The progress record outlives the job, and its name field now carries the closing detail
        // line instead of a file name.
        EXPECT_EQ(state.progress->name, c.detail);
        // The last record holds how the job ended as its stage.
        EXPECT_EQ(state.progress->stage, c.status == engine::JobStatus::Cancelled
                                             ? engine::Stage::Cancelled
                                             : engine::Stage::Completed);
        EXPECT_EQ(state.progress->current, 12u);
        EXPECT_EQ(state.progress->total, 12u);
        EXPECT_EQ(state.progress->bytes_done, 1200u);
        EXPECT_EQ(state.progress->bytes_total, 1200u);
        EXPECT_EQ(state.progress->archive_size, 5000u);
        EXPECT_EQ(state.progress->reclaimed, 700u);
        // After a reclaim the archive is read again, which sets the status once more.
        EXPECT_EQ(state.status, c.state_status);
        ASSERT_FALSE(state.activity.empty());
        // Index 0 has to be the job that just ended although earlier cases ran on the same state,
        // so the newest entry comes first.
        EXPECT_EQ(state.activity[0].result, c.result);
        EXPECT_EQ(state.activity[0].action, job_label(c.kind));
        EXPECT_TRUE(job_panel_visible(state));
    }
}

TEST_F(Frame, AJobEndingAtOnceShowsZeroFilesInZeroSeconds) {
    open();
    start(JobKind::Test, outcome(engine::JobStatus::Completed, 0, ""));
    // 40 ms is below half of the displayed tenth, so it shows as 0.0s. With no files and no bytes,
    // the fraction has to come out as 0 rather than divide by a zero total.
    clocks.advance(40ms);
    threads.run_all();
    frame();
    EXPECT_EQ(state.headline, "Integrity check complete  —  0 files in 0.0s");
    EXPECT_EQ(progress_fraction(state.progress), 0.0f);
}

TEST_F(Frame, FailedJobsNeedAttention) {
    open();
    // The context goes in front of the cause, joined by a colon, and the banner shows that whole
    // text. The headline stays general, and the failure still gets an activity entry.
    start(JobKind::Extract, fail(with_context(Error("disk full"), "Cannot write out.bin")));
    threads.run_all();
    frame();
    EXPECT_EQ(state.attention, "Cannot write out.bin: disk full");
    EXPECT_EQ(state.status, "Needs attention");
    EXPECT_EQ(state.headline, "Could not finish");
    ASSERT_EQ(state.activity.size(), 1u);
    EXPECT_EQ(state.activity[0].result, "Failed");
}

TEST_F(Frame, FailedOpenShowsOnlyTheBanner) {
    // Unlike a failed extraction, a failed read leaves no headline, no activity entry and no job
    // panel. The engine's message lacks the path, so the window has to put it in front.
    state.services.engine.open_archive = [](std::string_view) -> Result<ArchiveSummary> {
        return fail("No such file or directory");
    };
    start_open_job(state, "/missing.zip", toolkit.context());
    threads.run_all();
    frame();
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.attention, "/missing.zip: No such file or directory");  // which file
    EXPECT_EQ(state.status, "Needs attention");
    EXPECT_FALSE(state.headline);
    EXPECT_TRUE(state.activity.empty());
    EXPECT_FALSE(job_panel_visible(state));
}

TEST_F(Frame, ProgressReplacesTheLastOneAndABurstCostsOneFrame) {
    open();
    start(JobKind::Test, outcome(engine::JobStatus::Completed, 1));
    // The updates go straight into the state between two frames, and the third overwrites the
    // first two. No byte totals are set, so the fraction falls back to entries: 3 of 4 is 0.75.
    for (std::uint64_t i = 1; i <= 3; ++i) {
        ProgressUpdate u;
        u.name = "entry " + std::to_string(i);
        u.current = i;
        u.total = 4;
        apply_message(state, Progress{u});
    }
    EXPECT_EQ(state.progress->name, "entry 3");
    EXPECT_FLOAT_EQ(progress_fraction(state.progress), 0.75f);
    frame();
    EXPECT_TRUE(state.busy);
    EXPECT_FALSE(toolkit.repaint_delays.empty());
    // A running job keeps asking for another frame 100 ms ahead, so its messages are picked up
    // without any user input.
    EXPECT_EQ(toolkit.repaint_delays.back(), 100ms);
}

TEST_F(Frame, AReclaimsTestPassIsSaidAndItsPaceIsNotTheExtractions) {
    open();
    start(JobKind::Reclaim, outcome(engine::JobStatus::Completed, 2));
    ProgressUpdate u;
    u.stage = engine::Stage::Test;
    u.current = 2;
    u.total = 4;
    // 2 << 20 is 2 MB, and the clock moves 2 seconds before the update arrives, which gives 1.0
    // MB/s.
    u.bytes_done = 2 << 20;
    u.bytes_total = 4 << 20;
    clocks.advance(2000ms);
    apply_message(state, Progress{u});
    // No time left: it would be the test's, and the extraction is still to come.
    EXPECT_EQ(job_figures(state), "Testing 2 of 4 files  ·  2.0 MB of 4.0 MB  ·  1.0 MB/s");

    // The extraction's pace is measured from its own first update.
    u.stage = engine::Stage::Extract;
    u.current = 1;
    u.bytes_done = 0;
    // This update with zero bytes marks the start of the extraction. Two seconds later 2 MB are
    // done: 1.0 MB/s, with the other 2 MB about 2 s away. Measured from the start of the job it
    // would be 2 MB in 4 s, half that pace.
    apply_message(state, Progress{u});
    clocks.advance(2000ms);
    u.current = 3;
    u.bytes_done = 2 << 20;
    apply_message(state, Progress{u});
    EXPECT_EQ(job_figures(state), "3 of 4 files  ·  2.0 MB of 4.0 MB  ·  1.0 MB/s  ·  about 2 s left");
}

TEST(ProgressFraction, PrefersBytesThenEntriesAndNeverExceedsOne) {
    ProgressUpdate u;
    EXPECT_EQ(progress_fraction(std::nullopt), 0.0f);
    EXPECT_EQ(progress_fraction(u), 0.0f);
    u.current = 1;
    u.total = 4;
    EXPECT_FLOAT_EQ(progress_fraction(u), 0.25f);
    // Bytes win once their total is known: 30 of 40 gives 0.75 although the entries still say 1 of
    // 4. The 90 of 40 below would be 2.25 and is capped at 1.
    u.bytes_done = 30;
    u.bytes_total = 40;
    EXPECT_FLOAT_EQ(progress_fraction(u), 0.75f);
    u.bytes_done = 90;
    EXPECT_FLOAT_EQ(progress_fraction(u), 1.0f);
}

TEST_F(Frame, CloseDuringAJobWaitsForItsFinalMessage) {
    open();
    start(JobKind::Extract, outcome(engine::JobStatus::Cancelled, 3));
    FrameInput close;
    close.close_requested = true;
    // The request is cancelled at the toolkit first, which keeps the window open while the
    // question is shown. The job's cancel flag stays down until the user chooses to stop.
    frame(close);
    EXPECT_EQ(toolkit.close_cancels, 1);
    EXPECT_EQ(toolkit.close_commands, 0);
    // The window asks first; "Keep working" leaves the job alone.
    EXPECT_TRUE(state.close_prompt);
    EXPECT_FALSE(state.close_pending);
    EXPECT_FALSE(state.cancel_flag->load());
    state.close_prompt = false;
    frame();
    EXPECT_FALSE(state.cancel_flag->load());
    // Asked again, "Stop and close".
    frame(close);
    ASSERT_TRUE(state.close_prompt);
    // This raises the cancel flag and leaves the close pending. The worker is still held, so the
    // frames that follow must not send the close command before its final message arrives.
    stop_and_close(state);
    frame();
    EXPECT_FALSE(state.close_prompt);
    EXPECT_TRUE(state.close_pending);
    EXPECT_TRUE(state.cancel_flag->load());
    EXPECT_EQ(state.status, "Finishing a safe checkpoint before closing…");

    frame();  // the job is still running: nothing closes
    EXPECT_EQ(toolkit.close_commands, 0);

    threads.run_all();
    frame();  // the frame that drains the final message closes the window
    EXPECT_EQ(toolkit.close_commands, 1);
    EXPECT_TRUE(state.headline->starts_with("Stopped safely"));
    ASSERT_EQ(state.activity.size(), 1u);
    EXPECT_EQ(state.activity[0].result, "Stopped");
}

TEST(CloseQuestion, AReclaimSaysItResumes) {
    // Just the promise to resume is matched here, so the rest of the sentence may change; the text
    // for an extraction is compared in full.
    EXPECT_NE(close_consequence(JobKind::Reclaim).find("resumes when you open it again"),
              std::string_view::npos);
    EXPECT_EQ(close_consequence(JobKind::Extract), "The job stops at its next safe point.");
}

TEST_F(Frame, CloseWhileIdleIsLeftAlone) {
    FrameInput close;
    close.close_requested = true;
    // With no job running the frame does not cancel the request, so the window's own closing goes
    // ahead without a question.
    frame(close);
    EXPECT_EQ(toolkit.close_cancels, 0);
    EXPECT_FALSE(state.close_pending);
    EXPECT_EQ(state.status, "Ready");
}

TEST_F(Frame, ReclaimReReadFailureAsksToReopen) {
    open();
    start(JobKind::Reclaim, outcome(engine::JobStatus::Completed, 2));
    // The failing answer goes in while the worker is held, after open() has succeeded, so it is
    // the read following the reclaim that meets it. The reclaim itself succeeded, hence a status
    // asking to reopen and no error banner.
    state.services.engine.open_archive = [](std::string_view) -> Result<ArchiveSummary> {
        return fail("No such file or directory");
    };
    threads.run_all();
    frame();
    EXPECT_EQ(state.status, "Reopen ZIP for recovery");
    EXPECT_FALSE(state.attention);
    EXPECT_EQ(state.headline, "Unpacked. Room reclaimed.  —  2 files in 0.0s");

    // After a failed reclaim the status stays "Needs attention" when the re-read fails.
    start(JobKind::Reclaim, fail("Cannot commit"));
    threads.run_all();
    frame();
    EXPECT_EQ(state.status, "Needs attention");
    EXPECT_EQ(state.attention, "Cannot commit");
}

TEST_F(Frame, StoppedReclaimReReadShowsRecovery) {
    open();
    // The destination matches the one the re-read reports for recovery below, as it would after
    // stopping a reclaim into that folder.
    state.destination = "/chosen";
    start(JobKind::Reclaim, outcome(engine::JobStatus::Cancelled, 1, "/chosen"));
    int rereads = 0;
    state.services.engine.open_archive = [&](std::string_view path) -> Result<ArchiveSummary> {
        ++rereads;
        ArchiveSummary summary = testing::summary_for(std::string(path));
        summary.recovery_pending = true;
        summary.recovery_destination = engine::Path("/chosen");
        return summary;
    };
    threads.run_all();
    frame();
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(state.status, "Recovery available");
    EXPECT_TRUE(state.reclaim_mode);
    // Reclaim mode stays on for the resume, but the confirmation is dropped and has to be given
    // again. The detail line from the stopped job survives the re-read.
    EXPECT_FALSE(state.reclaim_confirmed);
    EXPECT_EQ(state.progress->name,
              "Reopen the same ZIP to resume with its journal and outputs in place.");
}

TEST_F(Frame, DropsDependOnThePage) {
    // Real files are needed because the window treats an existing file, a folder and a missing
    // path differently when they are dropped.
    quarn::testing::TempDir dir;
    const std::string zip = (dir / "a.zip").string();
    const std::string folder = (dir / "photos").string();
    quarn::testing::write_file(zip, "PK");
    std::filesystem::create_directory(folder);

    // One file on the extract page opens it.
    FrameInput drop;
    drop.dropped_paths = {zip};
    frame(drop);
    EXPECT_TRUE(state.busy);
    EXPECT_EQ(state.job_kind, JobKind::ReadArchive);
    EXPECT_EQ(state.archive_path, zip);

    // Anything dropped while a job runs is refused, with a word why.
    drop.dropped_paths = {folder};
    frame(drop);
    EXPECT_EQ(state.page, Page::Extract);
    EXPECT_TRUE(state.create_sources.empty());
    EXPECT_EQ(state.attention, "Finish or stop the current job first.");
    threads.run_all();
    frame();
    ASSERT_FALSE(state.busy);

    // A folder on the extract page switches to the create page and adds it.
    frame(drop);
    EXPECT_EQ(state.page, Page::CreateArchive);
    EXPECT_EQ(state.create_sources, std::vector<std::string>{folder});

    // On the create page even a single file becomes a source.
    drop.dropped_paths = {zip};
    frame(drop);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.create_sources, (std::vector<std::string>{folder, zip}));

    // Several items (or a missing path) from the extract page go to the create page too.
    state.page = Page::Extract;
    // The empty path is skipped and the missing one is still added, so the list grows from 2 to 3.
    drop.dropped_paths = {"", (dir / "missing.zip").string()};
    frame(drop);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.page, Page::CreateArchive);
    EXPECT_EQ(state.create_sources.size(), 3u);
    state.page = Page::Extract;
    // The ZIP is already a source and is not added twice; only b.txt is new, which makes 4. The
    // single thread start counted below is the first drop's open.
    drop.dropped_paths = {zip, (dir / "b.txt").string()};
    frame(drop);
    EXPECT_EQ(state.page, Page::CreateArchive);
    EXPECT_EQ(state.create_sources.size(), 4u);
    EXPECT_EQ(*threads.started, 1);
}

TEST_F(Frame, CtrlOOpensTheArchiveDialogOnlyWhenIdle) {
    FrameInput ctrl_o;
    // The first flag after the key is Ctrl. The same key without it, at the end of this test, must
    // not open the dialog.
    ctrl_o.keys = {KeyPress{Key::O, true, false, false, false}};
    toolkit.next_pick = std::optional<std::string>("/data/picked.zip");
    frame(ctrl_o);
    EXPECT_EQ(toolkit.file_dialogs, 1);
    ASSERT_TRUE(toolkit.last_filter);
    EXPECT_EQ(toolkit.last_filter->name, "ZIP and TAR archives");
    EXPECT_EQ(toolkit.last_filter->extensions,
              (std::vector<std::string>{"zip", "tar", "gz", "tgz"}));
    EXPECT_TRUE(state.busy);
    EXPECT_EQ(state.archive_path, "/data/picked.zip");

    frame(ctrl_o);  // busy: no dialog
    EXPECT_EQ(toolkit.file_dialogs, 1);

    threads.run_all();
    frame();
    // A cancelled dialog is a successful result holding no path, not an error. The dialog count
    // goes up, but no job starts.
    toolkit.next_pick = std::optional<std::string>();  // cancelled
    frame(ctrl_o);
    EXPECT_EQ(toolkit.file_dialogs, 2);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(*threads.started, 1);

    FrameInput plain_o;
    plain_o.keys = {KeyPress{Key::O, false, false, false, false}};
    frame(plain_o);
    EXPECT_EQ(toolkit.file_dialogs, 2);
}

TEST_F(Frame, F1AndCtrlDigitsNavigateEvenWhileBusy) {
    // The worker is never released in this test, so the state stays busy through every key press.
    start_open_job(state, "/data/a.zip", toolkit.context());
    FrameInput keys;
    keys.keys = {KeyPress{Key::Digit3, true}};
    frame(keys);
    EXPECT_EQ(state.page, Page::Activity);
    keys.keys = {KeyPress{Key::Digit2, true}};
    frame(keys);
    EXPECT_EQ(state.page, Page::CreateArchive);
    keys.keys = {KeyPress{Key::Digit1, true}};
    frame(keys);
    EXPECT_EQ(state.page, Page::Extract);

    // F1 counts only without Ctrl; the digits need it.
    keys.keys = {KeyPress{Key::F1, true}};
    frame(keys);
    EXPECT_FALSE(state.show_how_it_works);
    keys.keys = {KeyPress{Key::F1}};
    frame(keys);
    EXPECT_TRUE(state.show_how_it_works);
    frame();  // the how-it-works window draws
}

TEST_F(Frame, CaptureWaitsTwoSecondsAndForTheJobThenWritesAndCloses) {
    quarn::testing::TempDir dir;
    const std::string target = (dir / "shot.PNG").string();
    state.screenshot_path = target;
    start_open_job(state, "/data/a.zip", toolkit.context());

    frame();
    EXPECT_EQ(toolkit.capture_requests, 0);
    // The two seconds have passed here, so the running job is the one thing still holding the
    // capture back. The frame asks for a repaint so that the wait goes on without input.
    clocks.advance(2500ms);
    frame();  // still busy
    EXPECT_EQ(toolkit.capture_requests, 0);
    EXPECT_EQ(toolkit.repaint_delays.back(), 100ms);

    threads.run_all();
    frame();
    EXPECT_EQ(toolkit.capture_requests, 1);
    EXPECT_TRUE(state.screenshot_requested);
    frame();
    EXPECT_EQ(toolkit.capture_requests, 1);  // asked once

    FrameInput captured;
    // Two pixels in one row at four bytes each, so eight bytes in RGBA order.
    captured.capture = CapturedImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
    frame(captured);
    EXPECT_EQ(toolkit.close_commands, 1);
    // The path is cleared once the image is handled, which ends the capture. The signature check
    // below skips the file's first byte, which is not a letter.
    EXPECT_FALSE(state.screenshot_path);
    const std::string png = quarn::testing::read_file(target);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(Frame, CaptureToAnUnknownFormatWritesNothingButStillCloses) {
    quarn::testing::TempDir dir;
    const std::string target = (dir / "shot.jpg").string();
    state.screenshot_path = target;
    // Just past the two seconds, and no job was started, so the first frame asks for the capture.
    // The unsuitable extension matters only when the image is written, and even then the window
    // closes rather than waiting forever.
    clocks.advance(2001ms);
    frame();
    EXPECT_EQ(toolkit.capture_requests, 1);
    FrameInput captured;
    captured.capture = CapturedImage{1, 1, {1, 2, 3, 255}};
    frame(captured);
    EXPECT_EQ(toolkit.close_commands, 1);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Capture, FormatByExtensionInAnyCase) {
    EXPECT_EQ(capture_format("a/out.png"), ImageFormat::Png);
    EXPECT_EQ(capture_format("OUT.PnG"), ImageFormat::Png);
    EXPECT_EQ(capture_format("out.bmp"), ImageFormat::Bmp);
    EXPECT_EQ(capture_format("out.BMP"), ImageFormat::Bmp);
    EXPECT_FALSE(capture_format("out.jpg"));
    EXPECT_FALSE(capture_format("out"));
    EXPECT_FALSE(capture_format(""));
    // A bare "png" is a file name without an extension, so it does not count.
    EXPECT_FALSE(capture_format("png"));
}

TEST(Capture, WritesPngAndBmpAndRefusesBadInput) {
    quarn::testing::TempDir dir;
    // Large enough that the encoder output passes through the buffer several times.
    CapturedImage image{300, 200, std::vector<std::uint8_t>(300 * 200 * 4)};
    // The values repeat every 251 bytes, which does not line up with the 1200-byte rows, so
    // neighbouring rows differ.
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<std::uint8_t>(i * 7 % 251);
    ASSERT_TRUE(write_capture((dir / "a.png").string(), image));
    ASSERT_TRUE(write_capture((dir / "a.bmp").string(), image));
    EXPECT_EQ(quarn::testing::read_file(dir / "a.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string bmp = quarn::testing::read_file(dir / "a.bmp");
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // 300 by 200 pixels at three bytes each are 180000 bytes, and the header comes on top, so a
    // truncated file would fall short.
    EXPECT_GT(bmp.size(), 300u * 200u * 3u);

    EXPECT_FALSE(write_capture((dir / "a.gif").string(), image));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.gif"));
    // 10 by 10 pixels need 400 bytes but 12 are given. The size has to be checked before encoding,
    // or the encoder would read past the end of the buffer.
    CapturedImage broken{10, 10, std::vector<std::uint8_t>(12)};
    EXPECT_FALSE(write_capture((dir / "b.png").string(), broken));
    EXPECT_FALSE(write_capture((dir / "no-such-folder" / "c.png").string(), image));
}

TEST_F(Frame, HostileTextsAreDrawnAsText) {
    // Format directives, ID separators, very long and odd UTF-8 in every drawn text.
    const std::string hostile =
        "%s%n%x ##hidden ###id " + std::string(5000, 'x') + " \xff\xfe \xe2\x80 end";
    // Besides the format directives, the text holds bytes that are not valid UTF-8 and a
    // three-byte sequence cut short after two. Text passed to ImGui as a format string would act
    // on the directives.
    state.attention = hostile;
    state.status = hostile;
    state.job_kind = JobKind::Reclaim;
    state.headline = hostile;
    ProgressUpdate u;
    u.name = hostile;
    // The largest 64-bit value puts the size formatting at its upper limit.
    u.reclaimed = ~0ull;
    u.archive_size = ~0ull;
    state.progress = u;
    state.last_destination = "/";
    state.show_how_it_works = true;
    for (const Page page : {Page::Extract, Page::CreateArchive, Page::Activity}) {
        state.page = page;
        frame();
    }
    // The pages above are drawn idle; this last frame draws the running-job view with the same
    // texts. Nothing is compared, so the test passes if every frame finishes without a crash or a
    // failed assertion.
    state.busy = true;
    frame();
    SUCCEED();
}

}  // namespace
}  // namespace quarn::app
