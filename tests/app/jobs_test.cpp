/*
 * Checks how background jobs are started, throttled and reported, mostly below the level of a
 * frame. A start function checks its preconditions, resets the state and hands work to a thread,
 * and the worker then sends progress and one final message through a channel whose receiver lies
 * in the state. Most tests release the held worker with `threads.run_all()` and read that channel
 * directly, which leaves the state busy because no frame has applied the final message. Tests that
 * need the job fully ended run a frame instead. The last test repeats the path on a real thread.
 */
#include "app/jobs.hpp"

#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "app/channel.hpp"
#include "fakes.hpp"

namespace quarn::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeClocks;
using testing::HeldThreads;

// The counters stay at zero because the throttle tests vary only the stage and the time.
ProgressUpdate update(engine::Stage stage) {
    ProgressUpdate u;
    u.stage = stage;
    u.name = "file.bin";
    return u;
}

TEST(ProgressThrottle, ForwardsAtMostOncePer60MsMeasuredFromTheLastForwarded) {
    FakeClocks clocks;
    // The lambda copies the handle to the fake time, not the time itself, so later calls to
    // `clocks.advance` are seen by the throttle.
    ProgressThrottle throttle(JobKind::Extract, [c = clocks.steady] { return *c; });
    EXPECT_TRUE(throttle.admit(update(engine::Stage::Extract)));  // the first always passes
    clocks.advance(10ms);
    EXPECT_FALSE(throttle.admit(update(engine::Stage::Extract)));
    clocks.advance(50ms);  // 60 ms after the first: not more than 60
    // The limit is strict: exactly 60 ms after the last forwarded update is still too early.
    EXPECT_FALSE(throttle.admit(update(engine::Stage::Extract)));
    clocks.advance(10ms);  // 70 ms after the first
    EXPECT_TRUE(throttle.admit(update(engine::Stage::Extract)));
    clocks.advance(30ms);
    // It is now 100 ms after the first update but only 30 ms after the last forwarded one.
    // Measuring from the first would wrongly let this one through.
    EXPECT_FALSE(throttle.admit(update(engine::Stage::Extract)));
}

TEST(ProgressThrottle, EveryCommitOfExtractAndReclaimPasses) {
    for (const JobKind kind : {JobKind::Extract, JobKind::Reclaim}) {
        FakeClocks clocks;
        ProgressThrottle throttle(kind, [c = clocks.steady] { return *c; });
        // Five commits 1 ms apart all pass, far inside the 60 ms interval that would hold back
        // other stages.
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(throttle.admit(update(engine::Stage::Commit))) << i;
            clocks.advance(1ms);
        }
        EXPECT_FALSE(
            throttle.admit(update(engine::Stage::Extract)));  // commits restart the interval
    }
    // Other jobs have no checkpoints; the stage name gives them no pass.
    FakeClocks clocks;
    // The very same stage is throttled here, because the pass depends on the job kind as well as
    // on the stage.
    ProgressThrottle test_throttle(JobKind::Test, [c = clocks.steady] { return *c; });
    EXPECT_TRUE(test_throttle.admit(update(engine::Stage::Commit)));
    clocks.advance(1ms);
    EXPECT_FALSE(test_throttle.admit(update(engine::Stage::Commit)));
}

TEST(ProgressThrottle, ClockGoingBackwardsCountsAsNoTimePassed) {
    FakeClocks clocks;
    ProgressThrottle throttle(JobKind::Test, [c = clocks.steady] { return *c; });
    EXPECT_TRUE(throttle.admit(update(engine::Stage::Test)));
    *clocks.steady -= 5s;
    // The clock now reads five seconds before the last forwarded update. The negative difference
    // must not wrap round into a huge elapsed time, which would let the update pass.
    EXPECT_FALSE(throttle.admit(update(engine::Stage::Test)));
}

TEST(Channel, DroppedReceiverTurnsSendsIntoNoOps) {
    Channel<int> channel = make_channel<int>();
    EXPECT_TRUE(channel.sender.send(1));
    EXPECT_TRUE(channel.sender.send(2));
    // One drain takes everything that is waiting, in sending order, and leaves the channel empty.
    EXPECT_EQ(channel.receiver.drain(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(channel.receiver.drain().empty());
    { Receiver<int> gone = std::move(channel.receiver); }
    // The receiver was moved into the inner block and destroyed at its end. A send after that
    // reports false and does not throw, so a worker can outlive whoever was listening.
    EXPECT_FALSE(channel.sender.send(3));
}

class Jobs : public ::testing::Test {
protected:
    FakeClocks clocks;
    HeldThreads threads;
    AppState state{testing::fake_services(clocks, threads)};
    // A default handle is enough wherever a test does not count repaint requests.
    ContextHandle context;

    // Reads the raw messages without applying them, so `state.busy` stays true afterwards. The
    // pointer is dereferenced unchecked, so a job must have been started.
    std::vector<WorkerMessage> drain() { return state.receiver->drain(); }
};

TEST_F(Jobs, OpenJobResetsTheArchiveAndReportsTheSummary) {
    // Every field that the start has to reset gets a leftover value first, since a reset of a
    // field that is already empty would prove nothing.
    state.page = Page::Activity;
    state.reclaim_mode = true;
    state.reclaim_confirmed = true;
    state.archive = testing::summary_for("/old/a.zip");
    state.attention = "old";
    state.headline = "old";
    start_open_job(state, "/data/b.zip", context);

    EXPECT_TRUE(state.busy);
    EXPECT_EQ(state.job_kind, JobKind::ReadArchive);
    EXPECT_EQ(state.page, Page::Extract);
    EXPECT_FALSE(state.archive);
    EXPECT_FALSE(state.reclaim_mode);
    EXPECT_FALSE(state.reclaim_confirmed);
    EXPECT_EQ(state.archive_path, "/data/b.zip");
    EXPECT_FALSE(state.attention);
    EXPECT_FALSE(state.headline);
    EXPECT_EQ(state.status, "Reading archive…");

    threads.run_all();
    auto messages = drain();
    // Opening reports no progress, so the summary is the only message.
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Opened>(messages[0]));
    EXPECT_EQ(std::get<Opened>(messages[0]).summary.path, "/data/b.zip");
}

TEST_F(Jobs, StartsAreRefusedWhileAJobRuns) {
    start_open_job(state, "/data/a.zip", context);
    ASSERT_EQ(*threads.started, 1);
    // Everything the other start functions require is filled in, which leaves the running job as
    // the only possible reason for their refusal.
    state.archive = testing::summary_for("/data/a.zip");
    state.destination = "/out";
    state.create_sources = {"/src"};
    state.create_output = "/out/new.zip";
    const auto flag = state.cancel_flag;

    start_open_job(state, "/data/other.zip", context);
    start_extract_job(state, context);
    start_test_job(state, context);
    start_create_job(state, context);

    EXPECT_EQ(*threads.started, 1);
    EXPECT_EQ(state.job_kind, JobKind::ReadArchive);
    EXPECT_EQ(state.archive_path, "/data/a.zip");
    // A refused start must not replace the flag. The running worker would keep the old one, and
    // cancelling through the state would no longer reach it.
    EXPECT_EQ(state.cancel_flag, flag);
    EXPECT_FALSE(state.last_destination);
}

TEST_F(Jobs, StartPreconditions) {
    // Extract needs an archive, a destination that is not blank, and a confirmed reclaim.
    state.archive_path = "/data/a.zip";
    // Refused three times for three reasons: first no archive, then a destination of spaces only,
    // then a reclaim without confirmation. The thread count is checked once, after all three.
    start_extract_job(state, context);
    state.archive = testing::summary_for("/data/a.zip");
    state.destination = "   ";
    start_extract_job(state, context);
    state.destination = "  /out/a  ";
    state.reclaim_mode = true;
    start_extract_job(state, context);
    EXPECT_EQ(*threads.started, 0);

    state.reclaim_confirmed = true;
    start_extract_job(state, context);
    EXPECT_EQ(*threads.started, 1);
    EXPECT_EQ(state.job_kind, JobKind::Reclaim);
    // The spaces around the typed destination are gone in the remembered folder as well.
    EXPECT_EQ(state.last_destination, "/out/a");
    EXPECT_EQ(state.status, "Working locally");
}

TEST_F(Jobs, ExtractPassesTheTrimmedDestinationAndTheReclaimFlag) {
    std::string seen_archive, seen_destination;
    // Starts as true so that the false seen at the end can only have come from the call.
    bool seen_reclaim = true;
    state.services.engine.extract_archive =
        [&](std::string_view archive, std::string_view destination, bool reclaim,
            const engine::ProgressSink&, const engine::CancelFlag&) -> Result<JobOutcome> {
        // The arguments are copied into strings because views may not outlive the call.
        seen_archive = archive;
        seen_destination = destination;
        seen_reclaim = reclaim;
        return JobOutcome{engine::JobStatus::Completed, destination, {}, 1, 2, 3, 0};
    };
    state.archive = testing::summary_for("/data/a.zip");
    state.archive_path = "/data/a.zip";
    // The leading tab shows that trimming covers more than plain spaces.
    state.destination = "\t/out/x ";
    start_extract_job(state, context);
    EXPECT_EQ(state.job_kind, JobKind::Extract);
    threads.run_all();
    EXPECT_EQ(seen_archive, "/data/a.zip");
    EXPECT_EQ(seen_destination, "/out/x");
    EXPECT_FALSE(seen_reclaim);
    auto messages = drain();
    // This fake engine never calls its progress sink, so only the outcome arrives.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Finished>(messages[0]));
}

TEST_F(Jobs, CreateCopiesTheSourcesAndRecordsTheOutputFolder) {
    std::vector<std::string> seen_sources;
    std::string seen_output;
    state.services.engine.create_zip = [&](const std::vector<std::string>& sources,
                                           std::string_view output, const engine::ProgressSink&,
                                           const engine::CancelFlag&) -> Result<JobOutcome> {
        seen_sources = sources;
        seen_output = output;
        return JobOutcome{engine::JobStatus::Completed, {}, {}, 0, 0, 0, 0};
    };
    state.create_sources = {"/a", "/b"};
    state.create_output = "   ";
    // An output path of spaces only counts as missing, even with sources in the list.
    start_create_job(state, context);
    EXPECT_EQ(*threads.started, 0);

    state.create_output = " /out/new.zip ";
    start_create_job(state, context);
    EXPECT_EQ(state.job_kind, JobKind::Create);
    // The folder is recorded as soon as the job starts, before any output exists.
    EXPECT_EQ(state.last_destination, "/out");
    // Changing the list between the start and the release of the worker shows that the job works
    // on the sources as they were when it started.
    state.create_sources.push_back("/c");  // the job has its own copy
    threads.run_all();
    EXPECT_EQ(seen_sources, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(seen_output, "/out/new.zip");

    // An output without a folder part leaves no folder to open.
    drain();
    // Done by hand because `drain()` only removes the message. Without it the next start would be
    // refused as busy.
    state.busy = false;
    state.create_output = "new.zip";
    start_create_job(state, context);
    EXPECT_FALSE(state.last_destination);
}

TEST_F(Jobs, WorkerForwardsThrottledProgressThenTheOutcome) {
    int repaints = 0;
    // Counts each request to redraw the window, so the test can tie repaints to forwarded
    // messages.
    context = ContextHandle([&] { ++repaints; });
    state.services.engine.test_archive = [&](std::string_view, const engine::ProgressSink& sink,
                                             const engine::CancelFlag&) -> Result<JobOutcome> {
        // The updates come at 0, 10 and 70 ms. The first passes, the second is too early and is
        // dropped, and the third is 70 ms after the first and passes.
        ProgressUpdate u = update(engine::Stage::Test);
        u.current = 1;
        sink(u);
        clocks.advance(10ms);
        u.current = 2;
        sink(u);
        clocks.advance(60ms);
        u.current = 3;
        sink(u);
        return JobOutcome{engine::JobStatus::Completed, {}, {}, 3, 30, 100, 0};
    };
    state.archive_path = "/data/a.zip";
    start_test_job(state, context);
    threads.run_all();

    auto messages = drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(std::get<Progress>(messages[0]).update.current, 1u);
    EXPECT_EQ(std::get<Progress>(messages[1]).update.current, 3u);
    // The outcome is sent after the last progress and is not subject to the throttle.
    EXPECT_EQ(std::get<Finished>(messages[2]).outcome.files, 3u);
    EXPECT_EQ(repaints, 3);  // one per forwarded update, one at the end
}

TEST_F(Jobs, EngineErrorBecomesTheJoinedChain) {
    state.services.engine.open_archive = [](std::string_view) -> Result<ArchiveSummary> {
        return fail(
            with_context(with_context(Error("No such file or directory"), "Cannot open"), "Outer"));
    };
    start_open_job(state, "/missing.zip", context);
    threads.run_all();
    auto messages = drain();
    ASSERT_EQ(messages.size(), 1u);
    // The chain is joined from the outermost context down to the cause, so the first context added
    // ends up next to the original error.
    EXPECT_EQ(std::get<Failed>(messages[0]).text, "Outer: Cannot open: No such file or directory");
}

TEST_F(Jobs, WorkerGuardTurnsAnEscapingFaultIntoTheFixedMessage) {
    state.services.engine.extract_archive = [](std::string_view, std::string_view, bool,
                                               const engine::ProgressSink& sink,
                                               const engine::CancelFlag&) -> Result<JobOutcome> {
        // An update goes out first, so the fault strikes a worker that is already reporting.
        sink(update(engine::Stage::Extract));
        throw std::logic_error("internal fault");
    };
    state.archive = testing::summary_for("/data/a.zip");
    state.archive_path = "/data/a.zip";
    state.destination = "/out";
    start_extract_job(state, context);
    threads.run_all();

    testing::FakeToolkit toolkit;
    // A frame is used here instead of `drain()` because the test is about what the user gets to
    // see and about the state becoming idle again.
    testing::run_frame(state, toolkit);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.attention, std::string(kWorkerStopped));
    // The constant is compared above. Spelling the text out as well makes any change to its
    // wording show up here.
    EXPECT_EQ(*state.attention,
              "The archive worker stopped unexpectedly. Keep the archive, journal and output in "
              "place before resuming.");
    EXPECT_EQ(state.status, "Needs attention");
    ASSERT_EQ(state.activity.size(), 1u);
    EXPECT_EQ(state.activity[0].result, "Failed");
}

TEST_F(Jobs, RefusedThreadStartLeavesTheStateIdleWithTheError) {
    state.services.start_thread = [](std::function<void()>) -> std::thread {
        // A `std::thread` constructor throws this error when the system cannot provide another
        // thread.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    start_open_job(state, "/data/a.zip", context);
    EXPECT_FALSE(state.busy);
    ASSERT_TRUE(state.attention);
    // The expected text is built from the same error code because its wording depends on the
    // platform.
    EXPECT_EQ(
        *state.attention,
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what());
    EXPECT_EQ(state.status, "Needs attention");
    // No worker exists that could ever send, so the channel must be gone too and not be left
    // waiting for a message.
    EXPECT_FALSE(state.receiver);

    // Nothing is stuck: the next start works.
    state.services.start_thread = [](std::function<void()> work) {
        // Runs the work inside the start call and returns a thread object that is not joinable.
        // The final message is therefore in the channel before the start returns, yet the state
        // stays busy until a frame applies it.
        work();
        return std::thread();
    };
    start_open_job(state, "/data/a.zip", context);
    EXPECT_TRUE(state.busy);
    ASSERT_EQ(drain().size(), 1u);
}

TEST_F(Jobs, EachJobGetsAFreshFlagAndChannel) {
    start_open_job(state, "/data/a.zip", context);
    const auto first_flag = state.cancel_flag;
    // Leaves the first job's flag raised, as a cancelled job would.
    first_flag->store(true);
    threads.run_all();
    testing::FakeToolkit toolkit;
    testing::run_frame(state, toolkit);
    ASSERT_FALSE(state.busy);

    start_open_job(state, "/data/b.zip", context);
    EXPECT_NE(state.cancel_flag, first_flag);
    // If the flag were reused, the second job would begin already cancelled.
    EXPECT_FALSE(state.cancel_flag->load());
}

TEST(JobsOnRealThreads, WorkerRunsOnItsOwnThreadAndIsJoined) {
    // Here the threads and clocks are the default ones, and only the reading of the archive is
    // replaced.
    Services services;
    const auto window_thread = std::this_thread::get_id();
    std::thread::id worker_thread;
    services.engine.open_archive = [&](std::string_view path) -> Result<ArchiveSummary> {
        // Written by the worker and read by the test only after the join below, which orders the
        // two accesses.
        worker_thread = std::this_thread::get_id();
        return testing::summary_for(std::string(path));
    };
    AppState state(services);
    start_open_job(state, "/data/a.zip", ContextHandle());
    testing::FakeToolkit toolkit;
    // Wait for the final message; the bound only guards against a hung worker.
    for (int i = 0; i < 10'000 && state.busy; ++i) {
        // Each frame applies whatever has arrived. The state stops being busy once the final
        // message is through, which may take any number of rounds.
        testing::run_frame(state, toolkit);
        if (state.busy) std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(state.busy);
    EXPECT_EQ(state.status, "Archive ready");
    // Must come before `worker_thread` is read. It also shows that the finished worker is still
    // joinable, since joining any other thread object throws.
    state.worker.join();
    EXPECT_NE(worker_thread, window_thread);
}

}  // namespace
}  // namespace quarn::app
