#include "main/cli_output.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "engine/display_text.hpp"
#include "engine/format_size.hpp"
#include "engine/progress_rate.hpp"
#include "platform/process.hpp"

namespace quarn::cli {

using engine::display_text;
using engine::format_size;

// Names come from archives and the file system; JSON output must stay valid anyway.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A path (or any text naming a file) as a person sees it.
std::string shown(const engine::Path& path) {
    return display_text(engine::path_text(path));
}

namespace {

// "1 file", "2 files".
std::string count(std::uint64_t n, std::string_view noun) {
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

}  // namespace

// The file an error concerns, as its outer context ("nosuch.zip: No such file or
// directory"): the path the operating system refused, or else `fallback`, the file the
// command is about. Nothing is added when the chain already names that file or one of
// `named` (a message such as "A destination file already exists. Choose an empty
// folder: <path>" says which file itself); the product's own messages stay whole.
Error naming(const Error& error, const std::string& fallback,
             const std::vector<std::string>& named) {
    const auto absolute = [](const std::string& text) {
        const auto path = engine::make_absolute(text);
        return path ? engine::path_text(*path) : text;
    };
    std::string path = fallback;
    if (const ErrorSubject* subject = error.subject()) {
        path = engine::path_text(subject->path);
        // The user's own words for a file they named.
        if (!fallback.empty() && absolute(fallback) == path) path = fallback;
        for (const std::string& other : named)
            if (!other.empty() && absolute(other) == path) path = other;
    }
    if (path.empty()) return error;
    const std::string chain = error.to_string();
    std::vector<std::string> known = {path, absolute(path)};
    for (const std::string& other : named)
        if (!other.empty()) known.push_back(absolute(other));
    for (const std::string& text : known)
        if (chain.find(text) != std::string::npos) return error;
    return with_context(error, path);
}

// With --json the failure is also an object on stdout, so a program reading stdout
// always gets one JSON document. The person at the terminal reads stderr.
int report_error(const Error& error, bool json) {
    if (json) {
        Json messages = Json::array();
        for (const Error* e = &error; e != nullptr; e = e->cause())
            messages.push_back(e->message());
        std::cout << dump(Json{{"schema", kJsonSchema},
                               {"error", error.to_string()},
                               {"messages", std::move(messages)}})
                  << '\n';
    }
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << display_text(error.to_string()) << '\n';
    return kExitFailed;
}

int report_usage(const std::string& message, bool json, bool point_to_help) {
    if (json) {
        std::cout << dump(Json{{"schema", kJsonSchema},
                               {"error", message},
                               {"messages", Json::array({message})}})
                  << '\n';
        std::cout.flush();
    }
    std::cerr << message << '\n';
    if (point_to_help) std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
}

std::string format_text(const engine::ArchiveSummary& s) {
    if (s.format != engine::ArchiveFormat::Tar) return std::string(engine::format_name(s.format));
    return s.gzip ? "TAR.GZ" : "TAR";
}

namespace {

// "2024-05-01T12:00:00Z" from nanoseconds since 1970 (floored to the second).
}  // namespace

Json summary_json(const engine::ArchiveSummary& s) {
    Json entries = Json::array();
    for (const engine::ArchiveEntry& e : s.entries) {
        Json entry = {{"name", e.name},
                      {"size", e.size},
                      {"compressed_size", e.compressed_size},
                      {"is_dir", e.is_dir},
                      {"encrypted", e.encrypted}};
        // What the archive records, and nothing it does not.
        if (e.modified) entry["modified"] = engine::modified_utc_text(e);
        if (e.mode) entry["mode"] = engine::mode_text(e);
        if (e.method >= 0) entry["method"] = e.method;
        if (e.crc32) entry["crc32"] = *e.crc32;
        entries.push_back(std::move(entry));
    }
    return {{"schema", kJsonSchema},
            {"path", engine::path_text(s.path)},
            {"display_name", s.display_name},
            {"format", format_text(s)},
            {"reclaim_note", s.reclaim_note},
            {"reclaim_compatible", s.reclaim_compatible},
            {"recovery_pending", s.recovery_pending},
            {"recovery_destination",
             s.recovery_destination ? Json(engine::path_text(*s.recovery_destination)) : Json()},
            {"archive_size", s.archive_size},
            {"unpacked_size", s.unpacked_size},
            {"file_count", s.file_count},
            {"folder_count", s.folder_count},
            {"largest_entry", s.largest_entry},
            {"original_size", s.original_size},
            {"entries", std::move(entries)}};
}

namespace {

// Lines are gathered and written in large pieces: an archive may list a million names.
class LineBuffer {
public:
    ~LineBuffer() { flush(); }
    template <typename... Args>
    void add(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(m_lines), format, std::forward<Args>(args)...);
        if (m_lines.size() >= 64 * 1024) flush();
    }
    // One row of the short listing, the text "{:>10}  {:>10}  {}\n" gives, without
    // parsing that pattern once per member. The sizes are ASCII, so their width in
    // columns is their length.
    void add_row(std::string_view size, std::string_view packed, std::string_view name) {
        append_right(size, 10);
        append("  ");
        append_right(packed, 10);
        append("  ");
        append(name);
        append("\n");
        if (m_lines.size() >= 64 * 1024) flush();
    }
    void flush() {
        std::fwrite(m_lines.data(), 1, m_lines.size(), stdout);
        m_lines.clear();
    }

private:
    void append(std::string_view text) { m_lines.append(text.data(), text.data() + text.size()); }
    void append_right(std::string_view text, std::size_t width) {
        for (std::size_t pad = text.size(); pad < width; ++pad)
            m_lines.push_back(' ');
        append(text);
    }

    fmt::memory_buffer m_lines;
};

}  // namespace

void print_summary(const engine::ArchiveSummary& s, bool long_listing, bool header,
                   const std::string& shown_path) {
    if (header) print_header(s, shown_path);
    print_rows(s, long_listing, header);
}

void print_header(const engine::ArchiveSummary& s, const std::string& shown_path) {
    fmt::print("Archive:  {}\n", shown_path);
    fmt::print("Format:   {}\n", format_text(s));
    fmt::print("Size:     {} ({} unpacked)\n", format_size(s.archive_size),
               format_size(s.unpacked_size));
    fmt::print("Contents: {}, {}, largest file {}\n", count(s.file_count, "file"),
               count(s.folder_count, "folder"), format_size(s.largest_entry));
    if (s.recovery_pending)
        fmt::print("Reclaim:  recovery pending into {} (run extract --reclaim to resume)\n",
                   s.recovery_destination ? shown(*s.recovery_destination) : std::string());
    else if (s.reclaim_compatible)
        fmt::print("Reclaim:  available\n");
    else
        fmt::print("Reclaim:  not available: {}\n", display_text(s.reclaim_note));
}

void print_rows(const engine::ArchiveSummary& s, bool long_listing, bool header) {
    LineBuffer lines;
    if (!long_listing) {
        if (header) lines.add("\n{:>10}  {:>10}  {}\n", "Size", "Packed", "Name");
        std::string escaped;
        for (const engine::ArchiveEntry& e : s.entries) {
            // Most names show as stored and need no copy.
            std::string_view name = e.name;
            if (!engine::shows_as_stored(name)) name = escaped = display_text(e.name);
            if (e.is_dir)
                lines.add_row("-", "-", name);
            else
                lines.add_row(format_size(e.size), format_size(e.compressed_size), name);
        }
        return;
    }
    // Exact figures, like unzip -v: one column per fact, a totals line at the end.
    const auto ratio = [](std::uint64_t size, std::uint64_t packed) {
        if (size == 0) return std::string("0%");
        const double saved = 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(size));
        return fmt::format("{:.0f}%", saved);
    };
    lines.add("{}{:>14}  {:>14}  {:>5}  {:<7}  {:<16}  {:<8}  {}\n", header ? "\n" : "", "Size", "Packed", "Saved",
              "Method", "Modified", "CRC-32", "Name");
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    for (const engine::ArchiveEntry& e : s.entries) {
        size += e.size;
        packed += e.compressed_size;
        lines.add("{:>14}  {:>14}  {:>5}  {:<7}  {:<16}  {:<8}  {}\n", e.size, e.compressed_size,
                  e.is_dir ? std::string("-") : ratio(e.size, e.compressed_size),
                  engine::method_name(e), engine::modified_text(e),
                  e.crc32 ? fmt::format("{:08x}", *e.crc32) : std::string("-"),
                  display_text(e.name));
    }
    lines.add("{:>14}  {:>14}  {:>5}  {}\n", size, packed, ratio(size, packed),
              s.entries.size() == 1 ? std::string("1 entry")
                                    : fmt::format("{} entries", s.entries.size()));
}

namespace {

Json outcome_json(std::string_view job, const engine::JobOutcome& o) {
    // A created archive is where create's output went.
    Json destination = Json(engine::path_text(o.destination));
    if (job == "test") destination = Json();
    if (job == "create") destination = o.created_archive ? Json(engine::path_text(*o.created_archive)) : Json();
    return {{"schema", kJsonSchema},
            {"status", std::string(engine::status_text(o.status))},
            {"destination", std::move(destination)},
            {"created_archive",
             o.created_archive ? Json(engine::path_text(*o.created_archive)) : Json()},
            {"files", o.files},
            {"bytes", o.bytes},
            {"archive_size", o.archive_size},
            {"reclaimed", o.reclaimed}};
}

std::string outcome_line(std::string_view job, const engine::JobOutcome& o, double seconds) {
    const bool stopped = o.status == engine::JobStatus::Cancelled;
    const std::string files = count(o.files, "file");
    std::string line;
    if (job == "test")
        line = fmt::format("{} {} ({})", stopped ? "Stopped after testing" : "Tested", files,
                           format_size(o.bytes));
    else if (job == "create")
        line = stopped ? std::string("Stopped; no ZIP was left behind")
                       : fmt::format("Created {}: {} ({}) in {}",
                                     o.created_archive ? shown(*o.created_archive) : std::string(),
                                     files, format_size(o.bytes), format_size(o.archive_size));
    else
        line = fmt::format("{} {} ({}) into {}",
                           stopped ? "Stopped after extracting" : "Extracted", files,
                           format_size(o.bytes), shown(o.destination));
    if (o.reclaimed > 0) line += fmt::format("; archive reduced by {}", format_size(o.reclaimed));
    if (stopped && job == "reclaim") line += ". Run the same command again to resume";
    return line + fmt::format(" ({:.1f}s)", seconds);
}

std::string duration_text(double seconds) {
    const auto total = static_cast<std::uint64_t>(seconds + 0.5);
    if (total >= 3600) return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

// One progress line on a terminal, redrawn at most every 100 ms and cleared at the end.
// It never wraps: a line longer than the terminal would leave a new line behind at every
// redraw, so it is cut to the width at a character boundary.
class ProgressLine {
public:
    ProgressLine(bool show_archive, bool quiet)
        : m_enabled(!quiet && platform::stderr_is_terminal()), m_show_archive(show_archive) {}
    ~ProgressLine() { clear(); }

    engine::ProgressSink sink() {
        if (!m_enabled) return {};
        return [this](engine::ProgressUpdate update) { draw(update); };
    }

    void clear() {
        if (m_drawn) std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

private:
    void draw(const engine::ProgressUpdate& u) {
        const auto now = Clock::now();
        // A reclaim tests every member before its first cut; the extraction's pace is
        // measured from its own start.
        const bool testing = u.stage == engine::Stage::Test;
        if (m_testing && !testing) m_start = now;
        m_testing = testing;
        if (m_drawn && now - m_last < std::chrono::milliseconds(100) && u.stage != engine::Stage::Commit) return;
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const engine::ProgressRate measured = engine::progress_rate(u, seconds);
        const double rate = measured.bytes_per_second;
        const double percent = u.bytes_total > 0 ? 100.0 * static_cast<double>(u.bytes_done) /
                                                       static_cast<double>(u.bytes_total)
                                                 : 0.0;
        // An archive read from a pipe has no totals until its end.
        std::string line =
            u.total == 0 ? fmt::format("{} entries  {}  {}/s", u.current, format_size(u.bytes_done),
                                       format_size(static_cast<std::uint64_t>(rate)))
                         : fmt::format("{:5.1f}%  {} of {} entries  {} of {}  {}/s", percent,
                                       u.current, u.total, format_size(u.bytes_done),
                                       format_size(u.bytes_total),
                                       format_size(static_cast<std::uint64_t>(rate)));
        // Before a reclaim's extraction, a time left would be the test's alone.
        if (testing && m_show_archive) line = "testing  " + line;
        else if (measured.seconds_left)
            line += fmt::format("  {} left", duration_text(*measured.seconds_left));
        if (m_show_archive) line += fmt::format("  archive {}", format_size(u.archive_size));
        line += "  " + display_text(u.name);
        // The last column stays empty: some terminals wrap as soon as it is written.
        const int columns = platform::stderr_columns();
        line = engine::fit_columns(line, static_cast<std::size_t>(columns > 1 ? columns - 1 : 79));
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

    using Clock = std::chrono::steady_clock;
    bool m_enabled;
    bool m_show_archive;
    bool m_drawn = false;
    bool m_testing = false;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last{};
};

}  // namespace

std::atomic<bool>& cancel_flag() {
    // It lives as long as the process: a signal may raise it at any time.
    static std::atomic<bool> flag{false};
    return flag;
}

int finish_job(std::string_view job, const OutputOptions& output, const std::string& subject,
               const std::vector<std::string>& named, const JobRun& run) {
    platform::cancel_on_interrupt(cancel_flag());
    const auto start = std::chrono::steady_clock::now();
    Result<engine::JobOutcome> outcome = [&] {
        ProgressLine progress(job == "reclaim", output.quiet);
        return run(progress.sink());
    }();
    if (!outcome) return report_error(naming(outcome.error(), subject, named), output.json);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (output.json)
        std::cout << dump(outcome_json(job, *outcome)) << '\n';
    else if (!output.quiet)
        std::cout << outcome_line(job, *outcome, seconds) << '\n';
    if (outcome->status != engine::JobStatus::Cancelled) return 0;
    return platform::stop_request() == platform::StopRequest::Terminate ? kExitTerminated
                                                                        : kExitInterrupted;
}


int check_stdout(int code) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) return code;
    const int reason = errno;
    std::cerr << "Cannot write to standard output: "
              << (reason != 0 ? std::strerror(reason) : "write failed") << '\n';
    return code == 0 ? kExitFailed : code;
}

}  // namespace quarn::cli
