// The rules behind the pages, as plain functions over AppState so that they are tested
// without drawing: what is enabled, what each line reads, and what a click does once
// it is checked again at that moment. The page files only draw.
//
// Sections: archive page; extraction setup; create page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "engine/records.hpp"

namespace quarn::app {

// ---- Archive page ----------------------------------------------------------------------

// "{} matches. All files will be extracted." for a filter, otherwise the note that the
// filter never narrows an extraction.
std::string filter_note(std::string_view filter, std::size_t matches);

// The "Archive size" figure: the shrinking size a reclaim job reports while its
// progress is shown, otherwise the summary's.
std::uint64_t shown_archive_size(const AppState& state);

// The folder holding `path` as text; empty for a root or a bare name.
std::string parent_text(std::string_view path);

// Brings the contents filter up to date with the open archive and `filter`.
void update_entry_filter(AppState& state);

// "Open archive" / "Choose an archive": the archive dialog, then the opening job.
void open_archive_from_dialog(AppState& state, Toolkit& toolkit);

// ---- Extraction setup --------------------------------------------------------------------

bool keep_choice_enabled(const AppState& state);
bool reclaim_choice_enabled(const AppState& state);
// The line under "Reclaim space": why it is offered, or why not.
std::string reclaim_choice_note(const engine::ArchiveSummary& summary);
// The warning under the confirmation box.
std::string_view reclaim_warning(const engine::ArchiveSummary& summary);
// "Extract & reclaim" or "Extract files".
std::string_view extract_button_label(const AppState& state);
bool extract_button_enabled(const AppState& state);
bool test_button_enabled(const AppState& state);
// "Existing files are never overwritten." or, in reclaim mode, when space returns and what
// it costs.
std::string_view mode_footnote(const AppState& state);

// The nearest of `path` and its ancestors that exists; the last one tried when none does.
engine::Path nearest_existing(engine::Path path,
                              const std::function<bool(const engine::Path&)>& exists);

// Where free space is looked up; the real file system unless a test says otherwise.
struct VolumeQueries {
    std::function<bool(const engine::Path&)> exists;
    std::function<Result<std::uint64_t>(const engine::Path&)> free_space;
};
VolumeQueries system_volume_queries();

// "Free at destination: {}" for the volume of the destination's nearest existing
// folder, or nothing when the destination is empty or the query fails.
std::optional<std::string> free_space_line(std::string_view destination,
                                           const VolumeQueries& queries);

// The free-space line through the state's cache (see FreeSpaceCache).
const std::optional<std::string>& cached_free_space_line(AppState& state,
                                                         const VolumeQueries& queries);

// An archive without any entry: what the contents card says instead of a list; empty
// when the archive has entries. A completed reclaim says that it emptied the archive.
std::string empty_archive_note(const AppState& state);

// The clicks, checked again at the moment they arrive.
void click_extract(AppState& state, const ContextHandle& context);
void click_test(AppState& state, const ContextHandle& context);
// "…": the folder picker, starting in the destination; a picked folder replaces it.
void browse_destination(AppState& state, Toolkit& toolkit);

// ---- Create page -------------------------------------------------------------------------

// "{} source items. Folder contents are included recursively. ZIP uses Deflate compression."
std::string source_count_line(std::size_t count);
// The save dialog's path with its last extension set to "zip" (replaced or added).
std::string with_zip_extension(std::string_view path);
FileFilter zip_save_filter();
inline constexpr std::string_view kSuggestedZipName = "Archive.zip";

bool create_button_enabled(const AppState& state);

// The output path itself while no file has that name, else the first free one of
// "name (2).zip", "name (3).zip", ... in the same folder.
std::string free_output_name(std::string_view output,
                             const std::function<bool(const engine::Path&)>& exists);

// ---- Job card --------------------------------------------------------------------------

// "1,234,567": a count with thousands separators.
std::string grouped(std::uint64_t count);

// The job card's figures line: files and bytes done of their totals and, while the
// job runs, its speed and the time left. Empty before the first progress.
std::string job_figures(const AppState& state);

// The job card's status line: the entry being processed or the outcome's detail.
std::string job_status_line(const AppState& state);

void add_files_from_dialog(AppState& state, Toolkit& toolkit);
void add_folder_from_dialog(AppState& state, Toolkit& toolkit);
void browse_output(AppState& state, Toolkit& toolkit);
void click_create(AppState& state, const ContextHandle& context);

}  // namespace quarn::app
