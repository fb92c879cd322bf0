/*
 * Starts archive operations on a worker thread and turns whatever they return or throw into
 * messages for the window. Each start checks its preconditions on the window's thread, copies what
 * the operation needs out of the state into a closure, and passes that to begin_job, which resets
 * the per-job state and launches the thread. From then on the worker shares only the channel and
 * the cancel flag with the state. Progress goes through a throttle, and the job's last message is
 * the operation's result or a failure text.
 */
#include "app/jobs.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace quarn::app {
namespace {

using engine::CancelFlag;
using engine::ProgressSink;

// The engine call of one job, already bound to its parameters.
using Operation = std::function<WorkerMessage(const ProgressSink&, const CancelFlag&)>;

WorkerMessage finished_or_failed(Result<JobOutcome> result) {
    if (!result) return Failed{result.error().to_string()};
    return Finished{std::move(*result)};
}

// Runs the operation; nothing that escapes it may take the window down or leave the
// job without a final message.
WorkerMessage run_guarded(const Operation& operation, const ProgressSink& sink,
                          const CancelFlag& cancel) noexcept {
    // Exceptions thrown by the sink, while it copies or sends an update, also pass through the
    // operation and end here as a Failed message.
    try {
        return operation(sink, cancel);
    } catch (const std::bad_alloc&) {
        try {
            return Failed{std::string(engine::kOutOfMemory)};
        } catch (...) {
            std::terminate();  // not even the fixed text can be allocated
        }
    } catch (...) {
        try {
            return Failed{std::string(kWorkerStopped)};
        } catch (...) {
            std::terminate();  // not even the fixed text can be allocated
        }
    }
}

struct WorkerParts {
    JobKind kind;
    Operation operation;
    Sender<WorkerMessage> sender;
    std::shared_ptr<CancelFlag> cancel;
    ContextHandle context;
    std::function<SteadyTime()> now;
};

// Owns its parts by value, because the sink refers to them and to the throttle until the operation
// returns. The final send lies outside run_guarded, so an exception from it would end the program
// through noexcept.
void run_worker(WorkerParts parts) noexcept {
    ProgressThrottle throttle(parts.kind, parts.now);
    const ProgressSink sink = [&](ProgressUpdate update) {
        if (!throttle.admit(update)) return;
        parts.sender.send(Progress{std::move(update)});
        parts.context.request_repaint();
    };
    // ReadArchive has no progress; its operation ignores the sink.
    parts.sender.send(run_guarded(parts.operation, sink, *parts.cancel));
    // Requested after the send, so that the frame it wakes can already find the final message.
    parts.context.request_repaint();
}

// The steps every start shares once its own checks passed.
void begin_job(AppState& state, JobKind kind, Operation operation, const ContextHandle& context) {
    // The last worker already sent its final message; it is at most returning now.
    if (state.worker.joinable()) state.worker.join();

    // A new channel per job keeps leftover messages of the previous worker from being taken for
    // this one's.
    Channel<WorkerMessage> channel = make_channel<WorkerMessage>();
    state.receiver.emplace(std::move(channel.receiver));
    // A new flag instead of a cleared one: a stop requested for the last job cannot reach this
    // one. Worker and state share ownership, so it outlives whichever lets go first.
    state.cancel_flag = std::make_shared<CancelFlag>(false);
    state.busy = true;
    state.job_kind = kind;
    state.job_started = state.services.steady_now();
    state.rate_started = state.job_started;
    state.attention.reset();
    state.headline.reset();
    state.progress.reset();
    state.reclaim_left.reset();
    state.status = kind == JobKind::ReadArchive ? "Reading archive…" : "Working locally";

    // The worker gets its own copy of the clock function, which is therefore called on both
    // threads.
    WorkerParts parts{
        kind,    std::move(operation),     std::move(channel.sender), state.cancel_flag,
        context, state.services.steady_now};
    try {
        // The shared pointer keeps the closure copyable even if the parts can only be moved. The
        // parts are moved out on the call, so the closure may run only once.
        state.worker = state.services.start_thread(
            [moved = std::make_shared<WorkerParts>(std::move(parts))]() mutable {
                run_worker(std::move(*moved));
            });
    } catch (const std::system_error& error) {
        // No worker exists, so no message will ever end this job: end it here.
        state.receiver.reset();
        state.busy = false;
        state.attention = error.what();
        state.status = "Needs attention";
    }
}

}  // namespace

ProgressThrottle::ProgressThrottle(JobKind kind, std::function<SteadyTime()> now)
    : m_kind(kind), m_now(std::move(now)) {
    // A second in the past lets the first update through.
    m_last = m_now() - std::chrono::seconds(1);
}

// Refused updates are dropped, not queued, and leave m_last alone, so a steady stream still gets
// one through per interval. With the last one sent at 100 ms, an update at 160 ms is refused (60
// <= 60) and one at 161 ms passes.
bool ProgressThrottle::admit(const ProgressUpdate& update) {
    const SteadyTime now = m_now();
    const auto elapsed = now > m_last ? now - m_last : SteadyTime::duration::zero();
    // Commit passes at once for Extract as well as Reclaim. It also restarts the interval, so an
    // ordinary update right after it is held back.
    const bool commit = (m_kind == JobKind::Extract || m_kind == JobKind::Reclaim) &&
                        update.stage == engine::Stage::Commit;
    if (elapsed <= kProgressInterval && !commit) return false;
    m_last = m_now();
    return true;
}

void start_open_job(AppState& state, std::string path, const ContextHandle& context) {
    if (state.busy) return;
    state.page = Page::Extract;
    state.archive.reset();
    // Changes even when the same path is opened again, so equal paths still give different
    // serials.
    ++state.archive_serial;
    state.reclaim_mode = false;
    state.reclaim_confirmed = false;
    // Copied here because the closure below moves `path` away. Set before the open has succeeded:
    // start_test_job needs this path alone, while start_extract_job also needs the archive.
    state.archive_path = path;

    auto open = state.services.engine.open_archive;
    begin_job(
        state, JobKind::ReadArchive,
        [open = std::move(open), path = std::move(path)](const ProgressSink&,
                                                         const CancelFlag&) -> WorkerMessage {
            Result<ArchiveSummary> summary = open(path);
            if (!summary) return Failed{summary.error().to_string()};
            return Opened{std::move(*summary)};
        },
        context);
}

void start_extract_job(AppState& state, const ContextHandle& context) {
    if (state.busy || !state.archive || !state.archive_path) return;
    // A destination of blanks alone trims to nothing and is refused like an empty one.
    std::string destination = trimmed(state.destination);
    if (destination.empty()) return;
    if (state.reclaim_mode && !state.reclaim_confirmed) return;

    const bool reclaim = state.reclaim_mode;
    // Reclaim ignores picked rows and the filter; its default selection stands for the whole
    // archive and leads to the extract_archive call below.
    engine::EntrySelection selection = reclaim ? engine::EntrySelection{} : state.browser.chosen();
    // A filter that shows nothing chooses nothing: never mistake it for everything.
    if (!reclaim && selection.everything() && state.browser.filtering()) return;
    // State is written only after the last refusal, so a refused start changes nothing. Clearing
    // opening_folder keeps a plain extraction from being treated as the opening of a single file.
    state.last_destination = destination;
    state.opening_folder.reset();
    if (!selection.everything()) {
        auto extract = state.services.engine.extract_selected;
        begin_job(
            state, JobKind::Extract,
            [extract = std::move(extract), archive = *state.archive_path,
             destination = std::move(destination),
             selection = std::move(selection)](const ProgressSink& sink, const CancelFlag& cancel) {
                return finished_or_failed(extract(archive, destination, selection, sink, cancel));
            },
            context);
        return;
    }
    auto extract = state.services.engine.extract_archive;
    begin_job(
        state, reclaim ? JobKind::Reclaim : JobKind::Extract,
        [extract = std::move(extract), archive = *state.archive_path,
         destination = std::move(destination),
         reclaim](const ProgressSink& sink, const CancelFlag& cancel) {
            return finished_or_failed(extract(archive, destination, reclaim, sink, cancel));
        },
        context);
}

void start_open_file_job(AppState& state, std::string_view name, std::string folder,
                         const ContextHandle& context) {
    if (state.busy || !state.archive || !state.archive_path || folder.empty()) return;
    engine::EntrySelection selection;
    selection.names.insert(normal_entry_name(name));
    // The folder is copied into three fields before the closure takes the string itself; moving it
    // earlier would leave them empty.
    state.private_folders.push_back(folder);
    state.last_destination = folder;
    state.opening_folder = folder;
    auto extract = state.services.engine.extract_selected;
    begin_job(
        state, JobKind::Extract,
        [extract = std::move(extract), archive = *state.archive_path, folder = std::move(folder),
         selection = std::move(selection)](const ProgressSink& sink, const CancelFlag& cancel) {
            return finished_or_failed(extract(archive, folder, selection, sink, cancel));
        },
        context);
}

void start_test_job(AppState& state, const ContextHandle& context) {
    if (state.busy || !state.archive_path) return;
    auto test = state.services.engine.test_archive;
    begin_job(
        state, JobKind::Test,
        [test = std::move(test), archive = *state.archive_path](const ProgressSink& sink,
                                                                const CancelFlag& cancel) {
            return finished_or_failed(test(archive, sink, cancel));
        },
        context);
}

// The worker packs its own copy of the source list, so later edits in the window cannot disturb
// it.
void start_create_job(AppState& state, const ContextHandle& context) {
    if (state.busy || state.create_sources.empty()) return;
    std::string output = trimmed(state.create_output);
    if (output.empty()) return;

    // A bare name such as "out.zip" has no parent, so no destination is kept; "/data/out.zip"
    // gives "/data".
    const engine::Path folder = engine::Path(output).parent_path();
    if (folder.empty())
        state.last_destination.reset();
    else
        state.last_destination = engine::path_text(folder);
    auto create = state.services.engine.create_zip;
    begin_job(
        state, JobKind::Create,
        [create = std::move(create), sources = state.create_sources, output = std::move(output)](
            const ProgressSink& sink, const CancelFlag& cancel) {
            return finished_or_failed(create(sources, output, sink, cancel));
        },
        context);
}

}  // namespace quarn::app
