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

// The note under the list: how many rows the filter shows and how many are picked,
// and so what the main button takes (a reclaim takes everything).
std::string filter_note(std::string_view filter, std::size_t matches, std::size_t picked,
                        bool reclaim = false);

// "1 file", "2 files", "1,000 files": a count with its noun.
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// A modification time (ns since 1970 UTC) as the user's local date and time,
// "2024-05-03 14:22"; "—" when the archive records none.
std::string modified_text(std::optional<std::int64_t> ns);

// The "Archive size" figure: the shrinking size a reclaim job reports while its
// progress is shown, otherwise the summary's.
std::uint64_t shown_archive_size(const AppState& state);

// The "Files" figure: the summary's count, less the files a running
// reclaim job has already taken out of the archive.
std::uint64_t shown_file_count(const AppState& state);

// The folder holding `path` as text; empty for a root or a bare name.
std::string parent_text(std::string_view path);

// Brings the contents filter and the browser up to date with the open archive and
// `filter`.
void update_entry_filter(AppState& state);

// A gzip-compressed TAR (by its name: .tar.gz or .tgz).
bool is_gzip_tar(const engine::ArchiveSummary& summary);
// The format badge of the contents card: "ZIP", "TAR" or "TAR.GZ".
std::string_view archive_badge(const engine::ArchiveSummary& summary);
// Whether `text` holds a letter of a right-to-left script (Hebrew, Arabic and their
// neighbours), which the window shows in stored order.
bool has_right_to_left(std::string_view text);

// "Extract…" of a row's menu: the folder picker, then the chosen rows into that folder.
void extract_chosen_to_folder(AppState& state, Toolkit& toolkit);

// "Open archive" / "Choose an archive": the archive dialog, then the opening job.
void open_archive_from_dialog(AppState& state, Toolkit& toolkit);

// ---- Extraction setup --------------------------------------------------------------------

bool keep_choice_enabled(const AppState& state);
bool reclaim_choice_enabled(const AppState& state);
// The line under "Reclaim space": why it is offered, or why not.
std::string reclaim_choice_note(const engine::ArchiveSummary& summary);
// The warning under the confirmation box.
std::string_view reclaim_warning(const engine::ArchiveSummary& summary);
// "Extract & reclaim" ("Resume reclaim" with a journal), else what the browser's
// choice takes: "Extract 3 selected", "Extract 120 shown" or "Extract files".
std::string extract_button_label(const AppState& state);
bool extract_button_enabled(const AppState& state);
bool test_button_enabled(const AppState& state);
// With a recovery journal, "Abandon recovery…" takes the test button's place: it asks,
// saying what stays where, before the journal is removed; the archive is then read
// again as the ordinary ZIP it is. A refusal (a step to finish first) is shown instead.
bool abandon_button_shown(const AppState& state);
bool abandon_button_enabled(const AppState& state);
void click_abandon(AppState& state);
void confirm_abandon(AppState& state, const ContextHandle& context);
void cancel_abandon(AppState& state);
// "Existing files are never overwritten." or, in reclaim mode, when space returns and what
// it costs, and with rows picked or filtered, that reclaim takes them all.
std::string mode_footnote(const AppState& state);

// Double-click or Enter on a row: a folder is entered, a file is extracted into a new
// private folder and opened.
void activate_row(AppState& state, std::size_t row, Toolkit& toolkit);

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
// "name (2).zip", "name (3).zip", ... in the same folder. A folder (`keep_extension`
// false) counts after its whole name: "data.7z-unpacked (2)".
std::string free_output_name(std::string_view output,
                             const std::function<bool(const engine::Path&)>& exists,
                             bool keep_extension = true);

// ---- Footer and banner -----------------------------------------------------------------

// The footer's status: what the archive page reports reads "Ready" on the other pages.
std::string footer_status(const AppState& state);
// "Dismiss": the banner goes, and with it the failed job's card and status.
void dismiss_attention(AppState& state);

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
