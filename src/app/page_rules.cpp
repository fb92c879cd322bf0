// Sections: dialogs; archive page; extraction setup; create page.
#include "app/page_rules.hpp"

#include <fmt/format.h>

#include "app/frame.hpp"
#include "app/jobs.hpp"
#include "app/style.hpp"
#include "engine/progress_rate.hpp"
#include "platform/filesystem.hpp"

namespace quarn::app {
namespace {

// ---- Dialogs -------------------------------------------------------------------------------

// A dialog that could not be shown at all is reported like any other failure; a
// cancelled one gives nothing and changes nothing.
template <typename T>
std::optional<T> dialog_result(AppState& state, Result<T> result) {
    if (!result) {
        state.attention = result.error().to_string();
        return std::nullopt;
    }
    return std::move(*result);
}

}  // namespace

// ---- Archive page --------------------------------------------------------------------------

std::string filter_note(std::string_view filter, std::size_t matches) {
    if (filter.empty()) return "All files are extracted, including filtered-out files.";
    return fmt::format("{} matches. All files will be extracted.", matches);
}

std::uint64_t shown_archive_size(const AppState& state) {
    if (state.job_kind == JobKind::Reclaim && state.progress) return state.progress->archive_size;
    return state.archive ? state.archive->archive_size : 0;
}

std::string parent_text(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const engine::Path p{std::string(path)};
    if (!p.has_relative_path()) return {};
    return engine::path_text(p.parent_path());
}

void update_entry_filter(AppState& state) {
    if (state.archive)
        state.entry_filter.update(state.archive->entries, state.archive_serial, state.filter);
}

void open_archive_from_dialog(AppState& state, Toolkit& toolkit) {
    if (state.busy) return;
    if (auto picked = dialog_result(state, toolkit.pick_file(archive_filter())); picked && *picked)
        start_open_job(state, std::move(**picked), toolkit.context());
}

// ---- Extraction setup ----------------------------------------------------------------------

bool keep_choice_enabled(const AppState& state) {
    return !state.busy && !(state.archive && state.archive->recovery_pending);
}

bool reclaim_choice_enabled(const AppState& state) {
    return !state.busy && state.archive && state.archive->reclaim_compatible;
}

std::string reclaim_choice_note(const engine::ArchiveSummary& summary) {
    if (summary.reclaim_compatible) return "Remove verified files from the ZIP as you go.";
    if (!summary.reclaim_note.empty()) return summary.reclaim_note;
    return "Reclaim mode is only available for compatible ZIP files.";
}

std::string_view reclaim_warning(const engine::ArchiveSummary& summary) {
    if (summary.recovery_pending)
        return "Recovery journal found. Keep the original destination and previously extracted "
               "files in place.";
    return "Completed files permanently leave the archive. Keep the output and recovery journal "
           "in place.";
}

std::string_view extract_button_label(const AppState& state) {
    return state.reclaim_mode ? "Extract & reclaim" : "Extract files";
}

bool extract_button_enabled(const AppState& state) {
    return !state.busy && !(state.archive && state.archive->entries.empty()) && !trimmed(state.destination).empty() &&
           (!state.reclaim_mode || state.reclaim_confirmed);
}

bool test_button_enabled(const AppState& state) {
    return !state.busy && !(state.archive && state.archive->recovery_pending);
}

std::string_view mode_footnote(const AppState& state) {
    return state.reclaim_mode ? "Space returns as complete files leave the ZIP, in about the time "
                                "keeping the archive takes."
                              : "Existing files are never overwritten.";
}

engine::Path nearest_existing(engine::Path path,
                              const std::function<bool(const engine::Path&)>& exists) {
    while (!exists(path) && path.has_parent_path()) {
        engine::Path parent = path.parent_path();
        if (parent == path) break;  // the root is its own parent
        path = std::move(parent);
    }
    return path;
}

VolumeQueries system_volume_queries() {
    return VolumeQueries{
        [](const engine::Path& path) { return platform::metadata(path).has_value(); },
        [](const engine::Path& path) { return platform::free_space(path); },
    };
}

std::optional<std::string> free_space_line(std::string_view destination,
                                           const VolumeQueries& queries) {
    const std::string text = trimmed(destination);
    if (text.empty()) return std::nullopt;
    const engine::Path folder = nearest_existing(engine::Path(text), queries.exists);
    const Result<std::uint64_t> free = queries.free_space(folder);
    if (!free) return std::nullopt;
    return "Free at destination: " + format_size(*free);
}

const std::optional<std::string>& cached_free_space_line(AppState& state,
                                                         const VolumeQueries& queries) {
    FreeSpaceCache& cache = state.free_space;
    const SteadyTime now = state.services.steady_now();
    const bool stale = !cache.valid || cache.destination != state.destination ||
                       cache.busy != state.busy || now - cache.at >= std::chrono::seconds(1) ||
                       now < cache.at;
    if (stale) {
        cache.line = free_space_line(state.destination, queries);
        cache.destination = state.destination;
        cache.busy = state.busy;
        cache.at = now;
        cache.valid = true;
    }
    return cache.line;
}

std::string empty_archive_note(const AppState& state) {
    if (!state.archive || !state.archive->entries.empty()) return {};
    const bool reclaimed = state.job_kind == JobKind::Reclaim && !state.busy && state.progress &&
                           state.progress->stage == engine::Stage::Completed;
    if (reclaimed)
        return "Every file was extracted and removed from this ZIP. Nothing is left to extract.";
    return "This archive holds no files. Nothing to extract.";
}

void click_extract(AppState& state, const ContextHandle& context) {
    if (!extract_button_enabled(state) || !state.archive || !state.archive_path) return;
    start_extract_job(state, context);
}

void click_test(AppState& state, const ContextHandle& context) {
    if (state.busy || !state.archive_path) return;
    start_test_job(state, context);
}

void browse_destination(AppState& state, Toolkit& toolkit) {
    if (state.busy) return;
    if (auto picked = dialog_result(state, toolkit.pick_folder(state.destination));
        picked && *picked)
        state.destination = std::move(**picked);
}

// ---- Create page ---------------------------------------------------------------------------

std::string source_count_line(std::size_t count) {
    return fmt::format(
        "{} source items. Folder contents are included recursively. ZIP uses Deflate "
        "compression.",
        count);
}

std::string with_zip_extension(std::string_view path) {
    engine::Path named{std::string(path)};
    named.replace_extension("zip");
    return engine::path_text(named);
}

FileFilter zip_save_filter() {
    return FileFilter{"ZIP archive", {"zip"}};
}

bool create_button_enabled(const AppState& state) {
    return !state.busy && !state.create_sources.empty() && !trimmed(state.create_output).empty();
}

std::string free_output_name(std::string_view output,
                             const std::function<bool(const engine::Path&)>& exists) {
    const engine::Path path{std::string(output)};
    if (output.empty() || !exists(path)) return std::string(output);
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    for (int n = 2; n < 10'000; ++n) {
        const engine::Path candidate =
            path.parent_path() / fmt::format("{} ({}){}", stem, n, extension);
        if (!exists(candidate)) return engine::path_text(candidate);
    }
    return std::string(output);
}

// ---- Job card ------------------------------------------------------------------------------

std::string grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

namespace {

std::string duration_text(double seconds) {
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    if (s < 60) return fmt::format("{} s", std::max<std::uint64_t>(s, 1));
    if (s < 3600) return fmt::format("{} min", (s + 30) / 60);
    return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

}  // namespace

std::string job_figures(const AppState& state) {
    if (!state.progress) return {};
    const ProgressUpdate& p = *state.progress;
    std::string line;
    const auto add = [&](const std::string& part) {
        if (!line.empty()) line += "  ·  ";
        line += part;
    };
    if (p.total != 0) add(fmt::format("{} of {} files", grouped(p.current), grouped(p.total)));
    if (p.bytes_total != 0)
        add(format_size(p.bytes_done) + " of " + format_size(p.bytes_total));
    if (!state.busy) return line;
    const double elapsed =
        std::chrono::duration<double>(state.services.steady_now() - state.job_started).count();
    // Only what this run did counts: a resumed run starts with earlier runs' work done.
    const engine::ProgressRate rate = engine::progress_rate(p, elapsed);
    if (elapsed < 1.0 || rate.bytes_per_second <= 0) return line;
    add(format_size(static_cast<std::uint64_t>(rate.bytes_per_second)) + "/s");
    if (rate.seconds_left) add("about " + duration_text(*rate.seconds_left) + " left");
    return line;
}

std::string job_status_line(const AppState& state) {
    if (state.progress) return state.progress->name;
    if (state.busy) return "Preparing files…";
    return "Ended before the first file.";
}

void add_files_from_dialog(AppState& state, Toolkit& toolkit) {
    if (state.busy) return;
    if (auto picked = dialog_result(state, toolkit.pick_files())) add_sources(state, *picked);
}

void add_folder_from_dialog(AppState& state, Toolkit& toolkit) {
    if (state.busy) return;
    if (auto picked = dialog_result(state, toolkit.pick_folder({})); picked && *picked)
        add_sources(state, {std::move(**picked)});
}

void browse_output(AppState& state, Toolkit& toolkit) {
    if (state.busy) return;
    if (auto picked =
            dialog_result(state, toolkit.pick_save_path(kSuggestedZipName, zip_save_filter()));
        picked && *picked)
        state.create_output = with_zip_extension(**picked);
}

void click_create(AppState& state, const ContextHandle& context) {
    if (!create_button_enabled(state)) return;
    start_create_job(state, context);
}

}  // namespace quarn::app
