// Sections: dialogs; archive page; extraction setup; create page.
#include "app/page_rules.hpp"

#include <ctime>

#include <fmt/chrono.h>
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
    // The error goes to the banner through `attention`. A cancelled dialog is a success that holds
    // an empty value, so callers whose value is itself optional test both `picked` and `*picked`.
    if (!result) {
        state.attention = result.error().to_string();
        return std::nullopt;
    }
    return std::move(*result);
}

}  // namespace

// ---- Archive page --------------------------------------------------------------------------

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    // Exactly 1 takes the singular, so 0 reads as a plural: "0 files".
    return fmt::format("{} {}", grouped(count), count == 1 ? one : many);
}

// Picked rows are tested before the filter, the same precedence as in extract_button_label, so the
// note and the button agree. With 3 rows picked out of 120 matches both speak of the 3.
std::string filter_note(std::string_view filter, std::size_t matches, std::size_t picked,
                        bool reclaim) {
    // A reclaim takes every member whatever is picked or shown.
    constexpr std::string_view kReclaimTakesAll = " Reclaim extracts every file all the same.";
    if (picked != 0)
        return reclaim ? fmt::format("{} selected.{}", grouped(picked), kReclaimTakesAll)
                       : fmt::format("{} selected. Only those are extracted, folders with their "
                                     "contents.",
                                     grouped(picked));
    if (filter.empty())
        return reclaim ? "Reclaim extracts every file, the last in the archive first."
                       : "Everything is extracted. Pick rows to extract only those.";
    // Zero is answered apart, since "Only those are extracted" would have nothing to point at.
    if (matches == 0) return "0 matches.";
    return counted(matches, "match.", "matches.") +
           std::string(reclaim ? kReclaimTakesAll : " Only those are extracted.");
}

// Works in three steps: nanoseconds to whole seconds, then the system's local calendar, and if
// that refuses the date, plain integer arithmetic that ends in "UTC" so the two kinds of result
// can be told apart.
std::string modified_text(std::optional<std::int64_t> ns) {
    if (!ns) return "—";
    // Whole seconds, rounded down also before 1970.
    std::int64_t seconds = *ns / 1'000'000'000;
    // Division truncates towards zero, so a negative remainder means the quotient is one too high.
    // For -1,500,000,000 ns it gives -1 with a remainder, and this makes it -2.
    if (*ns % 1'000'000'000 < 0) --seconds;
    try {
        // fmt::localtime throws format_error when the system cannot convert the time, which is
        // what leads to the fallback below.
        const std::tm local = fmt::localtime(static_cast<std::time_t>(seconds));
        return fmt::format("{:%Y-%m-%d %H:%M}", local);
    } catch (const fmt::format_error&) {
        // Outside what the system's calendar covers (Windows has no local time before
        // 1970): the date in UTC, from the proleptic Gregorian calendar.
        std::int64_t days = seconds / 86'400;
        std::int64_t of_day = seconds % 86'400;
        // Brings the time of day into 0..86,399 by borrowing a day. One second before 1970 gives
        // day 0 and -1, which becomes day -1 and 86,399, that is 23:59.
        if (of_day < 0) {
            of_day += 86'400;
            --days;
        }
        // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March the leap day
        // is the last day of its year, so it shifts no month within it. Day -1 becomes 719,467.
        days += 719'468;
        // An era is 400 years, always 146,097 days. The subtraction for negative days makes the
        // division round down, so `doe` stays in 0..146,096. Day 719,467 falls in era 4 with doe
        // 135,079.
        const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
        const std::int64_t doe = days - era * 146'097;
        // Takes out the leap days passed so far before dividing by 365, giving a year of the era
        // in 0..399. For doe 135,079 it is (135,079 - 92 + 3 - 0) / 365 = 369. The last term
        // matters only on an era's final day, which would otherwise count as year 400.
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // Months count from March = 0, and every five of them from there span 153 days. Day of
        // year 305 gives mp 9 and day 31.
        const std::int64_t mp = (5 * doy + 2) / 153;
        const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
        const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
        // January and February close a March-based year, so they belong to the next calendar year.
        // The example ends as month 12 of 369 + 4 * 400, that is 1969-12-31.
        const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", year, month, day, of_day / 3600,
                           of_day / 60 % 60);
    }
}

std::uint64_t shown_archive_size(const AppState& state) {
    // `busy` is not asked, so the reclaim's last reported size stays up after the run for as long
    // as its progress is kept.
    if (state.job_kind == JobKind::Reclaim && state.progress) return state.progress->archive_size;
    return state.archive ? state.archive->archive_size : 0;
}

std::uint64_t shown_file_count(const AppState& state) {
    if (!state.archive) return 0;
    const std::uint64_t files = state.archive->file_count;
    // The subtraction is capped at the count itself, because an unsigned result below zero would
    // wrap to a huge number: 5 files with 7 taken shows 0.
    return files - std::min<std::uint64_t>(files, state.browser.files_taken());
}

std::string parent_text(std::string_view path) {
    const engine::Path p = shown_path(path);
    // A root must be caught here, since its parent_path() is the root itself. A bare name passes
    // on, and its parent is empty anyway.
    if (!p.has_relative_path()) return {};
    return engine::path_text(p.parent_path());
}

void update_entry_filter(AppState& state) {
    if (!state.archive) return;
    // The order matters: the browser builds its rows from the filter's result, so the filter is
    // updated first, and a reclaim's remaining files are applied to rows that are already current.
    state.entry_filter.update(state.archive->entries, state.archive_serial, state.filter);
    state.browser.update(state.archive->entries, state.archive_serial, state.entry_filter,
                         !state.filter.empty());
    if (state.reclaim_left) state.browser.follow_reclaim(*state.reclaim_left, state.archive->file_order);
}

bool is_gzip_tar(const engine::ArchiveSummary& summary) {
    if (summary.format != engine::ArchiveFormat::Tar) return false;
    std::string name = platform::path_to_utf8(summary.path.filename());
    // Lowers ASCII letters only, so "DATA.TGZ" matches while the bytes of other UTF-8 characters
    // stay untouched. Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    // The last test also takes a TAR whose name ends in a bare ".gz". The format was checked
    // first, so a gzip file that is no TAR does not get here.
    return name.ends_with(".tar.gz") || name.ends_with(".tgz") || name.ends_with(".gz");
}

std::string_view archive_badge(const engine::ArchiveSummary& summary) {
    return is_gzip_tar(summary) ? "TAR.GZ" : engine::format_name(summary.format);
}

bool has_right_to_left(std::string_view text) {
    // Hebrew, Arabic, Syriac, Thaana, NKo and the other right-to-left blocks of
    // U+0590..U+08FF start with D6 90..BF, D7..DF and E0 A0..A3; the presentation
    // forms (U+FB1D..U+FDFF, U+FE70..U+FEFF) with EF AC..BB.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Works on raw bytes without decoding. UTF-8 continuation bytes lie in 80..BF, so none of
        // them can be mistaken for the lead bytes tested here. Hebrew alef, D7 90, is found by its
        // first byte alone.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xD7 && c <= 0xDF) return true;
        // The other blocks need the second byte to tell them from their neighbours, so a lead byte
        // cut off at the end of the text is not looked at past the end.
        if (i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xD6 && d >= 0x90) return true;
            if (c == 0xE0 && d >= 0xA0 && d <= 0xA3) return true;
            // B8 is left out on purpose: EF B8 holds the variation selectors, such as the U+FE0F
            // that follows many emoji, and those are no right-to-left text.
            if (c == 0xEF && ((d >= 0xAC && d <= 0xB7) || (d >= 0xB9 && d <= 0xBB))) return true;
        }
    }
    return false;
}

void extract_chosen_to_folder(AppState& state, Toolkit& toolkit) {
    // Reclaim mode takes the whole archive, so extracting chosen rows has no meaning there, and
    // the picker does not open.
    if (state.busy || state.reclaim_mode) return;
    if (auto picked = dialog_result(state, toolkit.pick_folder(state.destination));
        picked && *picked) {
        // The picked folder becomes the destination for later extractions too, and stays so even
        // if click_extract then refuses.
        state.destination = std::move(**picked);
        click_extract(state, toolkit.context());
    }
}

void open_archive_from_dialog(AppState& state, Toolkit& toolkit) {
    // Asked before the dialog opens, so that nobody picks a file which a running job would keep
    // from being opened.
    if (state.busy) return;
    if (auto picked = dialog_result(state, toolkit.pick_file(archive_filter())); picked && *picked)
        start_open_job(state, std::move(**picked), toolkit.context());
}

// ---- Extraction setup ----------------------------------------------------------------------

bool keep_choice_enabled(const AppState& state) {
    // An archive with a recovery journal can only be resumed or abandoned, so plain extraction is
    // closed. Without an archive the choice stays open.
    return !state.busy && !(state.archive && state.archive->recovery_pending);
}

bool reclaim_choice_enabled(const AppState& state) {
    return !state.busy && state.archive && state.archive->reclaim_compatible;
}

std::string reclaim_choice_note(const engine::ArchiveSummary& summary) {
    // The engine's own reason comes before the general sentence, which is used only when the
    // summary gives none.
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

std::string extract_button_label(const AppState& state) {
    // Reclaim is answered first because picks and filter do not change what it takes.
    if (state.reclaim_mode)
        return state.archive && state.archive->recovery_pending ? "Resume reclaim"
                                                                : "Extract & reclaim";
    // Picked rows win over a filter: 3 picked among 120 shown reads "Extract 3 selected".
    if (const std::size_t picked = state.browser.picked_count(); picked != 0)
        return fmt::format("Extract {} selected", grouped(picked));
    if (state.browser.filtering())
        return fmt::format("Extract {} shown", grouped(state.browser.row_count()));
    return "Extract files";
}

bool extract_button_enabled(const AppState& state) {
    // A filter that shows nothing leaves nothing to extract.
    const bool nothing_shown = !state.reclaim_mode && state.browser.filtering() &&
                               state.browser.row_count() == 0;
    // A missing archive does not disable the button here, only one without entries does.
    // click_extract makes the missing-archive check. A destination of blanks counts as empty, and
    // reclaim needs its confirmation box as well.
    return !state.busy && !(state.archive && state.archive->entries.empty()) && !nothing_shown &&
           !trimmed(state.destination).empty() && (!state.reclaim_mode || state.reclaim_confirmed);
}

bool test_button_enabled(const AppState& state) {
    return !state.busy && !(state.archive && state.archive->recovery_pending);
}

bool abandon_button_shown(const AppState& state) {
    return state.archive && state.archive->recovery_pending;
}

bool abandon_button_enabled(const AppState& state) {
    // The path is required because both the plan and the abandoning start from it, so
    // click_abandon and confirm_abandon may dereference it after this check.
    return !state.busy && abandon_button_shown(state) && state.archive_path.has_value();
}

void click_abandon(AppState& state) {
    if (!abandon_button_enabled(state)) return;
    // Only a plan is made at this point. Its summary in `abandon_prompt` is what makes
    // draw_abandon_question show the question, and confirm_abandon does the work.
    const auto plan = state.services.engine.plan_abandon_reclaim(*state.archive_path);
    if (!plan) {
        state.attention = "Cannot abandon recovery: " + plan.error().to_string();
        return;
    }
    state.abandon_prompt = engine::abandon_summary(*plan);
}

void confirm_abandon(AppState& state, const ContextHandle& context) {
    if (!state.abandon_prompt) return;
    // Cleared before anything can fail, so the question closes in every case and an error shows in
    // the banner. The button's rule is then checked again, since the state may have changed while
    // the question was open.
    state.abandon_prompt.reset();
    if (!abandon_button_enabled(state)) return;
    // A copy, because start_open_job below is handed the whole state, including the archive_path
    // this came from.
    const std::string path = *state.archive_path;
    const auto done = state.services.engine.abandon_reclaim(path);
    if (!done) {
        state.attention = "Cannot abandon recovery: " + done.error().to_string();
        return;
    }
    // Reads the archive anew, so that the summary no longer says that a recovery is pending.
    start_open_job(state, path, context);
}

void cancel_abandon(AppState& state) { state.abandon_prompt.reset(); }

std::string mode_footnote(const AppState& state) {
    if (!state.reclaim_mode) return "Existing files are never overwritten.";
    if (state.browser.picked_count() != 0 || state.browser.filtering())
        return "Space returns as complete files leave the ZIP, in about the time keeping the "
               "archive takes. Reclaim takes the whole archive, not only the rows chosen.";
    return "Space returns as complete files leave the ZIP, in about the time keeping the "
           "archive takes.";
}

void activate_row(AppState& state, std::size_t row, Toolkit& toolkit) {
    // A row number beyond the current list is ignored, which also covers an empty list.
    if (row >= state.browser.row_count()) return;
    // Taken as a copy, since entering a folder changes the rows. `index` is a folder's number when
    // `folder` is set, otherwise a position in the archive's entries.
    const BrowserRow picked = state.browser.row(row);
    if (picked.folder) {
        state.browser.enter(static_cast<std::uint32_t>(picked.index));
        return;
    }
    // Comes after the folder case, so folders can still be browsed while a job runs; only opening
    // a file has to wait.
    if (state.busy || !state.archive) return;
    const engine::ArchiveEntry& entry = state.archive->entries[picked.index];
    if (entry.is_dir) return;
    // The folder is made before the job starts, so a failure here leaves the state as it was
    // except for the banner.
    Result<std::string> folder = toolkit.make_private_folder();
    if (!folder) {
        state.attention = "Could not make a folder to open the file in: " +
                          folder.error().to_string();
        return;
    }
    start_open_file_job(state, entry.name, std::move(*folder), toolkit.context());
}

engine::Path nearest_existing(engine::Path path,
                              const std::function<bool(const engine::Path&)>& exists) {
    // With only /data existing, /data/out/new is tried, then /data/out, then /data is returned. A
    // relative name such as "out" has no parent and comes back even if it does not exist.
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
    // The destination may be a folder that extraction has yet to create, so the query goes to the
    // closest one that is there.
    const engine::Path folder = nearest_existing(engine::Path(text), queries.exists);
    const Result<std::uint64_t> free = queries.free_space(folder);
    // A failed lookup only drops the line. It is no reason for a banner, since nothing the user
    // asked for has failed.
    if (!free) return std::nullopt;
    return "Free at destination: " + format_size(*free);
}

const std::optional<std::string>& cached_free_space_line(AppState& state,
                                                         const VolumeQueries& queries) {
    FreeSpaceCache& cache = state.free_space;
    const SteadyTime now = state.services.steady_now();
    // Looked up again when never filled, when the destination changed, when a job started or
    // ended, or after one second: filled at 10.0 s, it is reused at 10.9 s and renewed at 11.0 s.
    // A time before the stored one also counts as stale, as its negative age would otherwise pass
    // for fresh.
    const bool stale = !cache.valid || cache.destination != state.destination ||
                       cache.busy != state.busy || now - cache.at >= std::chrono::seconds(1) ||
                       now < cache.at;
    if (stale) {
        // A missing line is cached like any other, so a failing volume is not asked again on every
        // frame. The returned reference points into the state, and a later call may change what it
        // reads.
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
    // Each condition is needed: a job of another kind, a run still going or one that stopped early
    // must not claim that every file was extracted.
    const bool reclaimed = state.job_kind == JobKind::Reclaim && !state.busy && state.progress &&
                           state.progress->stage == engine::Stage::Completed;
    if (reclaimed)
        return "Every file was extracted and removed from this ZIP. Nothing is left to extract.";
    return "This archive holds no files. Nothing to extract.";
}

void click_extract(AppState& state, const ContextHandle& context) {
    // The button's rule lets a missing archive pass, so the archive and its path are tested here
    // before the job starts.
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

// ---- Footer and banner ---------------------------------------------------------------------

std::string footer_status(const AppState& state) {
    // These texts must stay the same as those dismiss_attention writes, because they are compared
    // word for word. While a job runs its status shows on every page.
    const bool archive_news = state.status == "Archive ready" || state.status == "Recovery available";
    if (state.page != Page::Extract && !state.busy && archive_news) return "Ready";
    return state.status;
}

void dismiss_attention(AppState& state) {
    state.attention.reset();
    // During a job the headline and status belong to that job, so only the banner goes.
    if (state.busy) return;
    if (state.headline == "Could not finish") state.headline.reset();
    if (state.status == "Needs attention") {
        // The status is worked out afresh from the archive, as the text that stood there before
        // the failure is not kept.
        if (!state.archive)
            state.status = "Ready";
        else
            state.status = state.archive->recovery_pending ? "Recovery available" : "Archive ready";
    }
}

// ---- Create page ---------------------------------------------------------------------------

std::string source_count_line(std::size_t count) {
    return counted(count, "source item.", "source items.") +
           " Folder contents are included recursively. ZIP uses Deflate compression.";
}

std::string with_zip_extension(std::string_view path) {
    engine::Path named{std::string(path)};
    // Only the last extension is replaced: "photos" becomes "photos.zip", and "backup.tar.gz"
    // becomes "backup.tar.zip".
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
                             const std::function<bool(const engine::Path&)>& exists,
                             bool keep_extension) {
    const engine::Path path = platform::path_from_utf8(output);
    if (output.empty() || !exists(path)) return std::string(output);
    // For the file "a/data.zip" the stem is "data" and the first candidate "a/data (2).zip". For a
    // folder the whole name is the stem and the extension stays empty.
    const std::string stem =
        platform::path_to_utf8(keep_extension ? path.stem() : path.filename());
    const std::string extension = keep_extension ? platform::path_to_utf8(path.extension()) : "";
    // Counting starts at 2, the unnumbered name being the first. If every number up to 9,999 is
    // taken the original name is returned, so the result can still be a name that exists.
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
    // Commas go in from the right, so the positions still to come do not shift: 1234567 gets one
    // at 4, then at 1. The index is signed because it runs to zero or below; "123" starts at 0 and
    // gets none.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

namespace {

std::string duration_text(double seconds) {
    // Rounds to whole seconds before choosing the unit, so 59.6 s reads "1 min" and 0.2 s is
    // raised to "1 s". Minutes alone are rounded (90 s gives 2 min), while after hours they are
    // cut off: 7,000 s gives "1 h 56 min".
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
    // The separator goes in only between parts, so any part may be missing without a stray dot.
    const auto add = [&](const std::string& part) {
        if (!line.empty()) line += "  ·  ";
        line += part;
    };
    // A reclaim tests every member before its first cut: said so, since the counts then
    // start again for the extraction, and given no time left, which would be the test's.
    const bool testing_first = p.stage == engine::Stage::Test && state.job_kind != JobKind::Test;
    // A total of 0 means there is nothing to measure against, so that part is left out; the same
    // holds for the bytes below.
    if (p.total != 0)
        add(fmt::format("{}{} of {}", testing_first ? "Testing " : "", grouped(p.current),
                        counted(p.total, "file", "files")));
    if (p.bytes_total != 0)
        add(format_size(p.bytes_done) + " of " + format_size(p.bytes_total));
    // Once the job has ended the counts remain, but a speed would go on falling as the clock runs.
    if (!state.busy) return line;
    const double elapsed =
        std::chrono::duration<double>(state.services.steady_now() - state.rate_started).count();
    // Only what this run did counts: a resumed run starts with earlier runs' work done.
    const engine::ProgressRate rate = engine::progress_rate(p, elapsed);
    // Under one second of run time a speed would jump about, and without progress there is none to
    // show.
    if (elapsed < 1.0 || rate.bytes_per_second <= 0) return line;
    add(format_size(static_cast<std::uint64_t>(rate.bytes_per_second)) + "/s");
    if (rate.seconds_left && !testing_first) add("about " + duration_text(*rate.seconds_left) + " left");
    return line;
}

std::string job_status_line(const AppState& state) {
    // The last progress comes first, so a finished job keeps its final line. The other two texts
    // cover a job that has reported nothing yet and one that ended that way.
    if (state.progress) return state.progress->name;
    if (state.busy) return "Preparing files…";
    return "Ended before the first file.";
}

void add_files_from_dialog(AppState& state, Toolkit& toolkit) {
    if (state.busy) return;
    // The picker's value is a list and not an optional, so a single check is enough here.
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
    // The same rule that enables the button is asked again, so a click that arrives after a job
    // has started does nothing.
    if (!create_button_enabled(state)) return;
    start_create_job(state, context);
}

}  // namespace quarn::app
