// The window's state: one record owned by the window's thread, the job kinds, the
// messages workers send back, the activity log rows, and the services a job needs
// (engine calls, clocks, thread start), which tests replace with fakes.
//
// Sections: job kinds and pages; messages; services; AppState; state helpers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/browser.hpp"
#include "app/channel.hpp"
#include "app/entry_filter.hpp"
#include "app/tab_stops.hpp"
#include "app/toolkit.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/records.hpp"
#include "platform/filesystem.hpp"

namespace quarn::app {

using engine::ArchiveSummary;
using engine::JobOutcome;
using engine::ProgressUpdate;

// ---- Job kinds and pages -------------------------------------------------------------

enum class JobKind { ReadArchive = 0, Extract = 1, Reclaim = 2, Test = 3, Create = 4 };

// "Read archive", "Extract", "Reclaim", "Test", "Create".
std::string_view job_label(JobKind kind);

// The three pages, in navigation order.
enum class Page { Extract = 0, CreateArchive = 1, Activity = 2 };

std::string_view page_label(Page page);

// ---- Messages from a worker ------------------------------------------------------------

struct Opened {
    ArchiveSummary summary;
};
struct Progress {
    ProgressUpdate update;
};
struct Finished {
    JobOutcome outcome;
};
struct Failed {
    std::string text;
};

using WorkerMessage = std::variant<Opened, Progress, Finished, Failed>;

// What a worker sends when its operation ends abnormally.
inline constexpr std::string_view kWorkerStopped =
    "The archive worker stopped unexpectedly. Keep the archive, journal and output in place "
    "before resuming.";

// One finished job in the activity log; every field is display text.
struct ActivityEntry {
    std::string time;     // the local time of day, "14:05:09"
    std::string action;   // job label
    std::string archive;  // final path component
    std::string result;   // "Completed", "Stopped" or "Failed"
    friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

// ---- Services ---------------------------------------------------------------------------

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

// The engine operations the jobs call; the real engine unless a test says otherwise.
struct EngineCalls {
    std::function<Result<ArchiveSummary>(std::string_view)> open_archive = engine::open_archive;
    std::function<Result<JobOutcome>(std::string_view, std::string_view, bool,
                                     const engine::ProgressSink&, const engine::CancelFlag&)>
        extract_archive = engine::extract_archive;
    // Standard extraction of the entries a selection chooses.
    std::function<Result<JobOutcome>(std::string_view, std::string_view,
                                     const engine::EntrySelection&, const engine::ProgressSink&,
                                     const engine::CancelFlag&)>
        extract_selected = [](std::string_view archive, std::string_view destination,
                              const engine::EntrySelection& selection,
                              const engine::ProgressSink& sink, const engine::CancelFlag& cancel) {
            return engine::extract_selected(archive, destination, false, selection, sink, cancel);
        };
    std::function<Result<JobOutcome>(std::string_view, const engine::ProgressSink&,
                                     const engine::CancelFlag&)>
        test_archive = engine::test_archive;
    std::function<Result<JobOutcome>(const std::vector<std::string>&, std::string_view,
                                     const engine::ProgressSink&, const engine::CancelFlag&)>
        create_zip = engine::create_zip;
    // Abandoning a reclaim run: what would stay, then doing it (both quick, no job).
    std::function<Result<engine::AbandonReport>(std::string_view)> plan_abandon_reclaim =
        engine::plan_abandon_reclaim;
    std::function<Result<engine::AbandonReport>(std::string_view)> abandon_reclaim =
        engine::abandon_reclaim;
};

struct Services {
    EngineCalls engine;
    // Read on the window's thread and on worker threads.
    std::function<SteadyTime()> steady_now = [] { return std::chrono::steady_clock::now(); };
    std::function<SystemTime()> system_now = [] { return std::chrono::system_clock::now(); };
    // Runs `work` on a new thread; throws std::system_error when the system refuses.
    std::function<std::thread(std::function<void()>)> start_thread =
        [](std::function<void()> work) { return std::thread(std::move(work)); };
    // Whether something already has this name (the default destination moves past it).
    std::function<bool(const engine::Path&)> path_exists = [](const engine::Path& path) {
        return platform::metadata(path).has_value();
    };
};

// ---- AppState ---------------------------------------------------------------------------

// The free-space line of the extraction setup, kept between frames: it asks the file
// system again only when the destination changes, a job starts or ends, or a second
// has passed.
struct FreeSpaceCache {
    bool valid = false;
    std::string destination;
    bool busy = false;
    SteadyTime at;
    std::optional<std::string> line;
};

struct AppState {
    explicit AppState(Services services = {}, std::optional<std::string> screenshot = {});
    // Stops a job that is still running (raises its flag) and waits for its thread.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Services services;

    std::optional<Receiver<WorkerMessage>> receiver;
    std::shared_ptr<engine::CancelFlag> cancel_flag;
    bool busy = false;
    JobKind job_kind = JobKind::ReadArchive;
    SteadyTime job_started;
    // Where speed and time left are measured from: the job's start, or where a reclaim's
    // test of every member gave way to the extraction, whose pace is another.
    SteadyTime rate_started;
    std::optional<ProgressUpdate> progress;
    std::optional<std::string> headline;
    std::optional<std::string> attention;
    std::optional<std::string> last_destination;
    std::string status = "Ready";
    std::optional<ArchiveSummary> archive;
    std::optional<std::string> archive_path;
    std::string destination;
    // The destination the program chose itself; it moves on to the next free name once
    // a job has used it, unless the user typed another.
    std::string auto_destination;
    std::string filter;
    bool reclaim_mode = false;
    bool reclaim_confirmed = false;
    Page page = Page::Extract;
    bool show_how_it_works = false;
    std::vector<ActivityEntry> activity;  // newest first
    std::vector<std::string> create_sources;
    std::string create_output;
    std::optional<std::string> screenshot_path;
    SteadyTime created_at;
    bool screenshot_requested = false;
    bool close_pending = false;
    // The user asked to close while a job runs: the window asks first.
    bool close_prompt = false;
    // The user asked to abandon the archive's reclaim run: the window asks first, with
    // what stays where.
    std::optional<std::string> abandon_prompt;

    // Counts the summaries taken into `archive` (and its clearing), so that caches
    // built from one archive are never used for the next.
    std::uint64_t archive_serial = 0;
    // The contents list's filter matches (archive page).
    EntryFilter entry_filter;
    // The contents list's folders, order and picked rows, and the keys of this frame
    // it moves by.
    Browser browser;
    std::vector<KeyPress> keys_this_frame;
    // The archive page's keyboard focus.
    TabStops tab_stops;
    // The members a running reclaim has left in the archive, after its last commit.
    std::optional<std::uint64_t> reclaim_left;

    // Opening one member: the private folder its extraction job writes into while
    // that job runs; then the file to hand to the desktop; and every such folder made
    // during this run, removed when the window goes.
    std::optional<std::string> opening_folder;
    std::optional<std::string> open_ready;
    std::vector<std::string> private_folders;

    FreeSpaceCache free_space;

    // The thread of the current or last job; joined before the next one starts.
    std::thread worker;
};

// ---- State helpers ----------------------------------------------------------------------

// Makes `summary` the open archive; `after_job` is set for the re-read after a reclaim job.
void apply_archive_summary(AppState& state, ArchiveSummary summary, bool after_job);

// The folder an archive unpacks to unless the user chooses another.
std::string default_destination(const engine::Path& archive);

// After an extraction: a destination the program chose and that now exists gives way
// to the next free "<name> (2)", so that extracting again just works.
void move_past_used_destination(AppState& state);

// The time of day in the user's time zone, "14:05:09" (1970 for earlier times).
std::string local_time_of_day(SystemTime at);

// Adds an activity entry, newest first, for the current job kind.
void log_activity(AppState& state, std::string_view result);

// Appends every path not already in the source list (compared as paths).
void add_sources(AppState& state, const std::vector<std::string>& paths);

// Path equality component by component: '/' and '\' both separate, repeated separators
// do not count, letters compare exactly. A leading separator keeps an absolute path
// apart from the relative one with the same components.
bool same_path(std::string_view a, std::string_view b);

// A path shown to the user, read by the system's own rules (on Windows a backslash
// separates too and a drive is a root), trailing separators naming the folder before them.
engine::Path shown_path(std::string_view text);

// The final component of a path as text; empty when there is none.
std::string final_component(std::string_view path);

// The text without leading and trailing white space (every Unicode White_Space
// character, so a field of no-break spaces counts as empty).
std::string trimmed(std::string_view text);

}  // namespace quarn::app
