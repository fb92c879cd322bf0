// Sections: outcome texts; applying messages; close, shortcuts and drops; capture;
// the frame.
#include "app/frame.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include <imgui.h>

#include "app/capture.hpp"
#include "app/fonts.hpp"
#include "app/jobs.hpp"
#include "app/page_rules.hpp"
#include "app/regions.hpp"
#include "platform/filesystem.hpp"

namespace quarn::app {
namespace {

// ---- Outcome texts -----------------------------------------------------------------------

constexpr std::string_view kStoppedTitle = "Stopped safely";
constexpr std::string_view kReclaimStoppedDetail =
    "Reopen the same ZIP to resume with its journal and outputs in place.";

std::string_view completed_title(JobKind kind) {
    switch (kind) {
        case JobKind::Extract:
            return "All unpacked.";
        case JobKind::Reclaim:
            return "Unpacked. Room reclaimed.";
        case JobKind::Test:
            return "Integrity check complete";
        case JobKind::Create:
            return "Your ZIP is ready";
        case JobKind::ReadArchive:
            break;
    }
    return "";
}

std::string outcome_detail(JobKind kind, const JobOutcome& outcome, bool stopped) {
    if (kind == JobKind::Reclaim && stopped) return std::string(kReclaimStoppedDetail);
    if (kind == JobKind::Test) return {};
    return engine::path_text(outcome.destination);
}

float seconds_since(const AppState& state, SteadyTime start) {
    const auto elapsed = state.services.steady_now() - start;
    if (elapsed.count() < 0) return 0.0f;
    return std::chrono::duration<float>(elapsed).count();
}

// ---- Applying messages -------------------------------------------------------------------

// The re-read after a reclaim job shows what is left of the archive (or its journal).
// It runs here on the window's thread; the worker has already returned.
bool reread_after_reclaim(AppState& state) {
    Result<ArchiveSummary> summary = state.services.engine.open_archive(*state.archive_path);
    if (!summary) return false;
    apply_archive_summary(state, std::move(*summary), true);
    return true;
}

// The one file an opening job wrote into its private folder.
std::optional<std::string> extracted_file(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(platform::path_from_utf8(folder), error),
         end;
         !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) return platform::path_to_utf8(it->path());
    return std::nullopt;
}

void apply_finished(AppState& state, const JobOutcome& outcome) {
    state.busy = false;
    const std::optional<std::string> opening = std::exchange(state.opening_folder, std::nullopt);
    state.reclaim_confirmed = false;
    const bool stopped = outcome.status == engine::JobStatus::Cancelled;
    const std::string_view title = stopped ? kStoppedTitle : completed_title(state.job_kind);
    state.headline =
        compose_headline(title, outcome.files, seconds_since(state, state.job_started));

    ProgressUpdate end;
    end.stage = stopped ? engine::Stage::Cancelled : engine::Stage::Completed;
    end.name = outcome_detail(state.job_kind, outcome, stopped);
    end.current = end.total = outcome.files;
    end.bytes_done = end.bytes_total = outcome.bytes;
    // A stopped job keeps the totals it was working towards, so its bar shows how far
    // it got rather than a full one.
    if (stopped && state.progress) {
        end.total = std::max(state.progress->total, end.current);
        end.bytes_total = std::max(state.progress->bytes_total, end.bytes_done);
    }
    end.archive_size = outcome.archive_size;
    end.reclaimed = outcome.reclaimed;
    state.progress = std::move(end);

    state.status = stopped ? "Stopped" : "Complete";
    log_activity(state, stopped ? "Stopped" : "Completed");
    // The next ZIP made from the same sources must not collide with this one.
    if (state.job_kind == JobKind::Create && !stopped)
        state.create_output = free_output_name(state.create_output, [](const engine::Path& p) {
            return platform::metadata(p).has_value();
        });

    if (state.job_kind == JobKind::Reclaim && state.archive_path && !reread_after_reclaim(state))
        state.status = "Reopen ZIP for recovery";

    if (state.job_kind == JobKind::Extract && !opening) move_past_used_destination(state);
    if (opening && !stopped) {
        state.open_ready = extracted_file(*opening);
        if (state.open_ready)
            state.headline = "Opened " + final_component(*state.open_ready);
        else
            state.attention = "The file could not be found after extracting it.";
    }
}

void apply_failed(AppState& state, std::string text) {
    state.busy = false;
    state.opening_folder.reset();
    // After a failed open the banner says which file was tried, unless the error does.
    if (state.job_kind == JobKind::ReadArchive && state.archive_path &&
        text.find(*state.archive_path) == std::string::npos)
        text = *state.archive_path + ": " + text;
    state.attention = std::move(text);
    state.status = "Needs attention";
    state.reclaim_confirmed = false;
    if (state.job_kind == JobKind::ReadArchive) return;

    state.headline = "Could not finish";
    log_activity(state, "Failed");
    if (state.job_kind == JobKind::Extract) move_past_used_destination(state);
    if (state.job_kind == JobKind::Reclaim && state.archive_path) reread_after_reclaim(state);
}

// ---- Close, shortcuts and drops ----------------------------------------------------------

// A close while a job runs is held back until the job's final message: the flag is
// raised so that the job stops at its next safe point.
void hold_close(AppState& state, Toolkit& toolkit) {
    toolkit.cancel_close();
    stop_and_close(state);
}

// The program's own close: immediate when idle, held back like the user's when not.
void close_window(AppState& state, Toolkit& toolkit) {
    if (state.busy)
        hold_close(state, toolkit);
    else
        toolkit.send_close();
}

bool is_ctrl(const KeyPress& key) {
    return key.ctrl && !key.alt && !key.super;
}

bool no_modifier(const KeyPress& key) {
    return !key.ctrl && !key.shift && !key.alt && !key.super;
}

void handle_shortcuts(AppState& state, const std::vector<KeyPress>& keys, Toolkit& toolkit) {
    for (const KeyPress& key : keys) {
        if (key.repeat) continue;  // a held key does its shortcut once
        if (key.key == Key::O && is_ctrl(key)) {
            open_archive_from_dialog(state, toolkit);
        } else if (key.key == Key::F1 && no_modifier(key)) {
            state.show_how_it_works = true;
        } else if (key.key == Key::Escape && no_modifier(key) && !ImGui::GetIO().WantTextInput) {
            // Esc leaves a text field first; otherwise it closes the how-it-works window.
            state.show_how_it_works = false;
        } else if (is_ctrl(key) && !key.shift) {
            if (key.key == Key::Digit1) state.page = Page::Extract;
            if (key.key == Key::Digit2) state.page = Page::CreateArchive;
            if (key.key == Key::Digit3) state.page = Page::Activity;
        }
    }
}

bool is_openable_file(const std::string& path) {
    const auto meta = platform::metadata(path);
    return meta && !meta->is_directory();
}

void handle_drops(AppState& state, const std::vector<std::string>& dropped, Toolkit& toolkit) {
    std::vector<std::string> paths;
    for (const std::string& path : dropped)
        if (!path.empty()) paths.push_back(path);
    if (paths.empty()) return;
    if (state.busy) {
        state.attention = "Finish or stop the current job first.";
        return;
    }

    if (state.page == Page::CreateArchive) {
        add_sources(state, paths);
    } else if (paths.size() == 1 && is_openable_file(paths.front())) {
        start_open_job(state, paths.front(), toolkit.context());
    } else {
        state.page = Page::CreateArchive;
        add_sources(state, paths);
    }
}

// ---- Capture -----------------------------------------------------------------------------

void handle_capture(AppState& state, const FrameInput& input, Toolkit& toolkit) {
    if (!state.screenshot_path) return;
    if (!state.screenshot_requested && !state.busy &&
        state.services.steady_now() - state.created_at > kCaptureDelay) {
        state.screenshot_requested = true;
        toolkit.request_capture();
    }
    if (input.capture) {
        // Failures are dropped without a message: the capture is a convenience.
        (void)write_capture(*state.screenshot_path, *input.capture);
        state.screenshot_path.reset();
        close_window(state, toolkit);
    } else {
        toolkit.request_repaint_after(kBusyRepaint);
    }
}

}  // namespace

void stop_and_close(AppState& state) {
    state.close_prompt = false;
    state.close_pending = true;
    state.cancel_flag->store(true, std::memory_order_relaxed);
    state.status = std::string(kClosingStatus);
}

std::string_view close_consequence(JobKind kind) {
    if (kind == JobKind::Reclaim)
        return "Reclaim stops after the file it is writing. The archive keeps its journal and "
               "resumes when you open it again.";
    return "The job stops at its next safe point.";
}

std::string compose_headline(std::string_view title, std::uint64_t files, float seconds) {
    return fmt::format("{}  —  {} in {:.1f}s", title, counted(files, "file", "files"), seconds);
}

FileFilter archive_filter() {
    return FileFilter{"ZIP and TAR archives", {"zip", "tar", "gz", "tgz"}};
}

void apply_message(AppState& state, WorkerMessage message) {
    if (auto* progress = std::get_if<Progress>(&message)) {
        // Each commit of a reclaim says how many members are still in the archive.
        const ProgressUpdate& update = progress->update;
        if (state.job_kind == JobKind::Reclaim && update.stage == engine::Stage::Commit)
            state.reclaim_left = update.total - std::min(update.total, update.current);
        if (state.progress && state.progress->stage == engine::Stage::Test &&
            update.stage != engine::Stage::Test)
            state.rate_started = state.services.steady_now();
        state.progress = std::move(progress->update);
    } else if (auto* opened = std::get_if<Opened>(&message)) {
        state.busy = false;
        apply_archive_summary(state, std::move(opened->summary), false);
    } else if (auto* finished = std::get_if<Finished>(&message)) {
        apply_finished(state, finished->outcome);
    } else if (auto* failed = std::get_if<Failed>(&message)) {
        apply_failed(state, std::move(failed->text));
    }
}

void update_frame(AppState& state, const FrameInput& input, Toolkit& toolkit) {
    // 1. Drain everything the worker sent, in order.
    if (state.receiver) {
        for (WorkerMessage& message : state.receiver->drain())
            apply_message(state, std::move(message));
    }
    // A member extracted for opening goes to the desktop's application for it.
    if (state.open_ready) {
        const Status opened = toolkit.open_file(*std::exchange(state.open_ready, std::nullopt));
        if (!opened) state.attention = "Could not open the file: " + opened.error().to_string();
    }
    // 2. Keep frames coming while a job runs.
    if (state.busy) toolkit.request_repaint_after(kBusyRepaint);
    // 3. A held-back close goes through once the job has ended.
    if (state.close_pending && !state.busy) toolkit.send_close();
    // 4. A close while a job runs asks first; once the user agreed, it waits for the job.
    if (input.close_requested && state.busy) {
        toolkit.cancel_close();
        if (!state.close_pending) state.close_prompt = true;
    }
    // The job ended while the question was open: nothing is left to ask about.
    if (!state.busy) state.close_prompt = false;
    // 5. Shortcuts, 6. dropped files, 7. the regions, 8. the capture.
    handle_shortcuts(state, input.keys, toolkit);
    handle_drops(state, input.dropped_paths, toolkit);
    if (state.archive) note_names(state.archive->entries, state.archive_serial);
    // A click that changes what was already drawn above it this frame (a tab, the
    // list's folder, order or picks) is drawn again at once, not at the next input.
    const auto view = [&] {
        return std::tuple(state.page, state.browser.current(), state.browser.sort_key(),
                          state.browser.descending(), state.browser.picked_count(),
                          state.browser.focus(), state.tab_stops.focused);
    };
    const auto before = view();
    state.keys_this_frame = input.keys;
    draw_regions(state, toolkit);
    state.keys_this_frame.clear();
    if (view() != before || state.tab_stops.settling) toolkit.request_repaint_after(std::chrono::milliseconds(0));
    handle_capture(state, input, toolkit);
}

}  // namespace quarn::app
