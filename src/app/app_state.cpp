/*
 * Turns archive paths and clock readings into the text the window shows, and moves AppState from
 * one archive or job to the next. Path and white-space helpers sit at the bottom:
 * default_destination builds on final_component, which builds on shown_path, while add_sources
 * compares through same_path. apply_archive_summary and move_past_used_destination share a pair of
 * fields, destination and auto_destination, whose equality marks a folder the user has not
 * changed. The functions take no lock on the state they change, and the destructor joins the
 * worker before it deletes folders.
 */
#include "app/app_state.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <filesystem>
#include <system_error>

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/page_rules.hpp"
#include "platform/filesystem.hpp"

namespace quarn::app {
namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    // Without this check the subtraction below would wrap around for a text shorter than the
    // suffix.
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        // The casts matter: tolower is undefined for a negative char, which UTF-8 bytes are where
        // char is signed.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The non-empty components of a path; a leading separator becomes a "/" component.
std::vector<std::string_view> path_components(std::string_view path) {
    // The parts are views into `path`, so the caller's text must outlive them.
    std::vector<std::string_view> parts;
    // No real component can contain a separator, so "/" cannot be mistaken for one: "/a" gives
    // "/", "a" while "a" gives just "a".
    if (!path.empty() && is_separator(path.front())) parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        // An empty stretch is dropped, so "a//b/" yields "a" and "b".
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII: next line,
// no-break space, Ogham space mark, the spaces of General Punctuation, the line and
// paragraph separators, narrow no-break, medium mathematical and ideographic space.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes of the white-space character that starts `text`; 0 when there is none.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.front())) return 1;
    for (const std::string_view space : kWideSpaces)
        if (text.starts_with(space)) return space.size();
    return 0;
}

// Bytes of the white-space character that ends `text`; 0 when there is none.
std::size_t trailing_space(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.back())) return 1;
    // Whole sequences are compared, never single bytes: "à" ends in the byte A0 as the no-break
    // space does, but its C3 A0 does not match C2 A0.
    for (const std::string_view space : kWideSpaces)
        if (text.ends_with(space)) return space.size();
    return 0;
}

}  // namespace

std::string_view job_label(JobKind kind) {
    switch (kind) {
        case JobKind::ReadArchive:
            return "Read archive";
        case JobKind::Extract:
            return "Extract";
        case JobKind::Reclaim:
            return "Reclaim";
        case JobKind::Test:
            return "Test";
        case JobKind::Create:
            return "Create";
    }
    return "";
}

std::string_view page_label(Page page) {
    switch (page) {
        case Page::Extract:
            return "Extract";
        case Page::CreateArchive:
            return "Create archive";
        case Page::Activity:
            return "Activity";
    }
    return "";
}

AppState::AppState(Services services_in, std::optional<std::string> screenshot)
    : services(std::move(services_in)),
      cancel_flag(std::make_shared<engine::CancelFlag>(false)),
      screenshot_path(std::move(screenshot)) {
    // The clock is read through the member because `services_in` has already been moved from.
    job_started = services.steady_now();
    rate_started = job_started;
    created_at = job_started;
}

AppState::~AppState() {
    // The flag must go up before the join, or closing would wait for the job to run its full
    // course. The join in turn comes before the folders are removed, since the worker may still be
    // writing into one.
    if (busy && cancel_flag) cancel_flag->store(true, std::memory_order_relaxed);
    if (worker.joinable()) worker.join();
    // Files opened from the archive were copies for viewing; they go with the window.
    for (const std::string& folder : private_folders) {
        // The error_code form reports a file system failure here instead of throwing out of the
        // destructor, so the remaining folders still get their turn.
        std::error_code ignored;
        std::filesystem::remove_all(platform::path_from_utf8(folder), ignored);
    }
}

engine::Path shown_path(std::string_view text) {
    // The system's own path rules; trailing separators name the folder before them.
    engine::Path path = platform::path_from_utf8(text);
    // "a/b//" has an empty filename and steps up to "a/b", where the loop ends. A bare root has no
    // relative path and stays as it is.
    while (!path.has_filename() && path.has_relative_path()) {
        engine::Path parent = path.parent_path();
        if (parent == path) break;
        path = std::move(parent);
    }
    return path;
}

std::string final_component(std::string_view text) {
    const engine::Path path = shown_path(text);
    if (!path.has_relative_path()) return {};
    const engine::Path name = path.filename();
    if (name == "." || name == "..") return {};
    return platform::path_to_utf8(name);
}

std::string trimmed(std::string_view text) {
    // Each pass removes one whole character, and a result of 0 ends the loop. A text of nothing
    // but spaces is emptied here, and the second loop then stops at once.
    while (const std::size_t n = leading_space(text))
        text.remove_prefix(n);
    while (const std::size_t n = trailing_space(text))
        text.remove_suffix(n);
    return std::string(text);
}

std::string default_destination(const engine::Path& archive) {
    std::string name = final_component(archive.string());
    if (ends_with_ignoring_case(name, ".tar.gz")) {
        name.resize(name.size() - 7);
    } else {
        // All three suffixes are four characters long, which the resize relies on. The break
        // limits the cut to one suffix: "a.tar.zip" becomes "a.tar", not "a".
        for (const std::string_view suffix : {".tgz", ".zip", ".tar"}) {
            if (ends_with_ignoring_case(name, suffix)) {
                name.resize(name.size() - 4);
                break;
            }
        }
    }
    name += "-unpacked";
    engine::Path folder = archive.parent_path();
    // A bare "photos.zip" has no parent, so the result is "photos-unpacked" inside ".".
    if (folder.empty()) folder = ".";
    return engine::path_text(folder / name);
}

void apply_archive_summary(AppState& state, ArchiveSummary summary, bool after_job) {
    // A pending recovery's own destination wins. Otherwise a newly opened archive gets a fresh
    // default, and a re-read after a job leaves the user's destination alone.
    if (summary.recovery_destination) {
        state.destination = engine::path_text(*summary.recovery_destination);
    } else if (!after_job) {
        state.destination = state.auto_destination =
            free_output_name(default_destination(summary.path), state.services.path_exists, false);
    }
    state.archive_path = engine::path_text(summary.path);
    state.reclaim_mode = summary.recovery_pending;
    // Consent given for an earlier summary does not carry over to this one.
    state.reclaim_confirmed = false;
    state.filter.clear();
    state.status = summary.recovery_pending ? "Recovery available" : "Archive ready";
    // The move comes after every read of `summary`; a line that needs its fields belongs above.
    state.archive = std::move(summary);
    ++state.archive_serial;
    state.reclaim_left.reset();  // the summary says what the archive holds now
}

std::string local_time_of_day(SystemTime at) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<seconds>(at.time_since_epoch()).count();
    const std::time_t t = since_epoch < 0 ? 0 : static_cast<std::time_t>(since_epoch);
    try {
        return fmt::format("{:%H:%M:%S}", fmt::localtime(t));
    } catch (const fmt::format_error&) {
        return "--:--:--";  // outside what the system's calendar functions cover
    }
}

void move_past_used_destination(AppState& state) {
    // Trimming first means stray spaces around the program's own choice do not count as an edit by
    // the user.
    if (state.auto_destination.empty() || trimmed(state.destination) != state.auto_destination)
        return;
    state.destination = state.auto_destination =
        free_output_name(state.auto_destination, state.services.path_exists, false);
}

void log_activity(AppState& state, std::string_view result) {
    ActivityEntry entry;
    entry.time = local_time_of_day(state.services.system_now());
    entry.action = std::string(job_label(state.job_kind));
    // A create job is logged under its output, because `archive_path` may name an unrelated
    // archive that is still open.
    if (state.job_kind == JobKind::Create)
        entry.archive = final_component(state.create_output);
    else if (state.archive_path)
        entry.archive = final_component(*state.archive_path);
    entry.result = std::string(result);
    state.activity.insert(state.activity.begin(), std::move(entry));
}

bool same_path(std::string_view a, std::string_view b) {
    // Components are compared as written: "a//b" equals "a\b", but "a/./b" differs from "a/b"
    // because dots are not resolved.
    return path_components(a) == path_components(b);
}

void add_sources(AppState& state, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // The search covers paths added earlier in this same call, so a duplicate within `paths`
        // is dropped too and the first spelling stays.
        const bool known = std::any_of(state.create_sources.begin(), state.create_sources.end(),
                                       [&](const std::string& s) { return same_path(s, path); });
        if (!known) state.create_sources.push_back(path);
    }
}

}  // namespace quarn::app
