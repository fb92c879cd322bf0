// Sections: dialogs; archive page; extraction setup; create page.
#include "app/page_rules.hpp"

#include <fmt/format.h>

#include "app/frame.hpp"
#include "app/jobs.hpp"
#include "app/style.hpp"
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
    return !state.busy && !trimmed(state.destination).empty() &&
           (!state.reclaim_mode || state.reclaim_confirmed);
}

bool test_button_enabled(const AppState& state) {
    return !state.busy && !(state.archive && state.archive->recovery_pending);
}

std::string_view mode_footnote(const AppState& state) {
    return state.reclaim_mode ? "Space returns after each complete file."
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
