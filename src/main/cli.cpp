// quarn-cli: the engine from a terminal. Output is meant for people by default and for
// programs with --json; on failure the error chain alone is the last line of stderr.
// Every text meant for a person goes through display_text: a name from an archive must
// never reach the terminal as control sequences.
//
// Exit codes: 0 done, 1 failed, 2 usage error, 130 stopped by SIGINT, 143 stopped by
// SIGTERM (the job stops at its next safe point and reports a "cancelled" outcome).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "engine/display_text.hpp"
#include "engine/format_size.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/progress_rate.hpp"
#include "engine/selection.hpp"
#include "main/self_test.hpp"
#include "platform/process.hpp"

namespace quarn::cli {
namespace {

using engine::display_text;
using engine::format_size;
using Json = nlohmann::ordered_json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kExitTerminated = 143;

constexpr std::string_view kCommands[] = {"list", "extract", "test", "create", "self-test"};

// Names come from archives and the file system; JSON output must stay valid anyway.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A path (or any text naming a file) as a person sees it.
std::string shown(const engine::Path& path) {
    return display_text(engine::path_text(path));
}

// "1 file", "2 files".
std::string count(std::uint64_t n, std::string_view noun) {
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// The file an error concerns, as its outer context ("nosuch.zip: No such file or
// directory"): the path the operating system refused, or else `fallback`, the file the
// command is about. Nothing is added when the chain already names that file or one of
// `named` (a message such as "A destination file already exists. Choose an empty
// folder: <path>" says which file itself); the product's own messages stay whole.
Error naming(const Error& error, const std::string& fallback,
             const std::vector<std::string>& named = {}) {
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
        std::cout << dump(Json{{"error", error.to_string()}, {"messages", std::move(messages)}})
                  << '\n';
    }
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << display_text(error.to_string()) << '\n';
    return kExitFailed;
}

Json summary_json(const engine::ArchiveSummary& s) {
    Json entries = Json::array();
    for (const engine::ArchiveEntry& e : s.entries)
        entries.push_back({{"name", e.name},
                           {"size", e.size},
                           {"compressed_size", e.compressed_size},
                           {"is_dir", e.is_dir},
                           {"encrypted", e.encrypted}});
    return {{"path", engine::path_text(s.path)},
            {"display_name", s.display_name},
            {"format", std::string(engine::format_name(s.format))},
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

void print_summary(const engine::ArchiveSummary& s, bool long_listing) {
    fmt::print("Archive:  {}\n", shown(s.path));
    fmt::print("Format:   {}\n", engine::format_name(s.format));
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
    LineBuffer lines;
    if (!long_listing) {
        lines.add("\n{:>10}  {:>10}  {}\n", "Size", "Packed", "Name");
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
    lines.add("\n{:>14}  {:>14}  {:>5}  {:<7}  {:<16}  {:<8}  {}\n", "Size", "Packed", "Saved",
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

Json outcome_json(std::string_view job, const engine::JobOutcome& o) {
    return {{"status", std::string(engine::status_text(o.status))},
            {"destination", job == "test" ? Json() : Json(engine::path_text(o.destination))},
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
        if (m_drawn && now - m_last < std::chrono::milliseconds(100) && u.stage != engine::Stage::Commit) return;
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const engine::ProgressRate measured = engine::progress_rate(u, seconds);
        const double rate = measured.bytes_per_second;
        const double percent = u.bytes_total > 0 ? 100.0 * static_cast<double>(u.bytes_done) /
                                                       static_cast<double>(u.bytes_total)
                                                 : 0.0;
        std::string line = fmt::format("{:5.1f}%  {} of {} files  {} of {}  {}/s", percent,
                                       u.current, u.total, format_size(u.bytes_done),
                                       format_size(u.bytes_total),
                                       format_size(static_cast<std::uint64_t>(rate)));
        if (measured.seconds_left)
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
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last{};
};

// The flag a signal raises; it lives as long as the process.
std::atomic<bool> g_cancel{false};

struct OutputOptions {
    bool json = false;
    bool quiet = false;
};

int finish_job(std::string_view job, const OutputOptions& output, const std::string& subject,
               const std::vector<std::string>& named,
               const std::function<Result<engine::JobOutcome>(const engine::ProgressSink&)>& run) {
    platform::cancel_on_interrupt(g_cancel);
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

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first word names the command; a typo gets the nearest command as a suggestion
// instead of the parser's generic complaint about an unexpected argument.
std::optional<std::string> unknown_command(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view word = argv[1];
    if (word.empty() || word.front() == '-') return std::nullopt;
    if (std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands))
        return std::nullopt;
    std::string message = fmt::format("unknown command '{}'", display_text(word));
    std::string_view nearest;
    std::size_t best = 3;  // more than two edits away is no longer a typo
    for (std::string_view command : kCommands) {
        const std::size_t distance = edit_distance(word, command);
        if (distance < best) best = distance, nearest = command;
    }
    if (!nearest.empty()) message += fmt::format(" (did you mean '{}'?)", nearest);
    else message += " (commands: list, extract, test, create, self-test)";
    return message;
}

}  // namespace

int run(int argc, char** argv) {
    if (const auto unknown = unknown_command(argc, argv)) {
        std::cerr << *unknown << "\nRun with --help for more information.\n";
        return kExitUsage;
    }
    CLI::App app{
        "Quarn: list, test, extract and create ZIP and TAR archives; reclaim space while "
        "extracting a ZIP.",
        "quarn-cli"};
    app.set_version_flag("--version", "quarn-cli 1.0.0");
    // "/tmp/x" is a path, not an option, on every system.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);

    OutputOptions output;
    bool reclaim = false;
    bool long_listing = false;
    int level = 6;
    engine::EntrySelection selection;
    std::string archive;
    std::string destination;
    std::vector<std::string> sources;

    const auto add_output_flags = [&](CLI::App* command, bool quiet) {
        command->add_flag("--json", output.json, "Print the outcome (or the error) as one JSON object");
        if (quiet)
            command->add_flag("-q,--quiet", output.quiet,
                              "No progress line and no summary; errors are still printed");
    };
    const auto add_selection = [&](CLI::App* command, bool include) {
        if (include)
            command->add_option("--include", selection.include,
                                "Only entries matching GLOB (repeatable; * within a folder "
                                "name, ** across folders)")
                ->type_name("GLOB")
                ->allow_extra_args(false)  // one pattern per option: ARCHIVE follows
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        command->add_option("--exclude", selection.exclude,
                            "Leave out entries matching GLOB (repeatable)")
            ->type_name("GLOB")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };

    CLI::App* list = app.add_subcommand(
        "list", "List an archive's contents and whether reclaim mode is available");
    add_output_flags(list, false);
    list->add_flag("-l,--long", long_listing,
                   "Exact sizes, ratio, method, date, CRC-32 and a totals line");
    list->add_option("ARCHIVE", archive, "ZIP, TAR or TAR.GZ archive")->required();

    CLI::App* extract =
        app.add_subcommand("extract", "Extract every entry into a folder, never overwriting");
    extract->add_flag("--reclaim", reclaim,
                      "Shrink the ZIP after every verified file (resumes an interrupted run)");
    add_output_flags(extract, true);
    add_selection(extract, true);
    extract->add_option("ARCHIVE", archive, "Archive to extract")->required();
    extract->add_option("DEST", destination, "Destination folder (created when missing)")
        ->required();

    CLI::App* test = app.add_subcommand("test", "Read every entry to its end and verify it");
    add_output_flags(test, true);
    add_selection(test, true);
    test->add_option("ARCHIVE", archive, "Archive to test")->required();

    CLI::App* create = app.add_subcommand("create", "Create a new ZIP from files and folders");
    add_output_flags(create, true);
    add_selection(create, false);
    create->add_option("--level", level, "Deflate level: 0 stores, 9 packs hardest")
        ->check(CLI::Range(0, 9))
        ->default_val(6);
    create->add_option("OUTPUT", destination, "The new ZIP (must not exist)")->required();
    create->add_option("SOURCE", sources, "Files and folders to pack")->required();

    CLI::App* self_test =
        app.add_subcommand("self-test", "Build a ZIP in a new folder, reclaim it and verify");
    self_test->add_option("DIR", destination, "A folder that does not exist yet")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parser quotes arguments, which may be names pasted from an archive.
        std::cerr << display_text(e.what()) << "\nRun with --help for more information.\n";
        return kExitUsage;
    }

    if (list->parsed()) {
        auto summary = engine::open_archive(archive);
        if (!summary) return report_error(naming(summary.error(), archive), output.json);
        if (output.json)
            std::cout << dump(summary_json(*summary)) << '\n';
        else
            print_summary(*summary, long_listing);
        return 0;
    }
    if (extract->parsed()) {
        // Reclaim cuts the archive from its end, member after member: it cannot skip one.
        if (reclaim && !selection.everything()) {
            std::cerr << "--reclaim always extracts the whole archive; --include and --exclude "
                         "cannot be used with it.\n";
            return kExitUsage;
        }
        return finish_job(reclaim ? "reclaim" : "extract", output, archive, {destination},
                          [&](const engine::ProgressSink& sink) {
                              return engine::extract_selected(archive, destination, reclaim,
                                                              selection, sink, g_cancel);
                          });
    }
    if (test->parsed())
        return finish_job("test", output, archive, {}, [&](const engine::ProgressSink& sink) {
            return engine::test_selected(archive, selection, sink, g_cancel);
        });
    if (create->parsed())
        return finish_job("create", output, destination, sources, [&](const engine::ProgressSink& sink) {
            engine::CreateOptions options;
            options.exclude = selection.exclude;
            options.level = level;
            return engine::create_zip_with(sources, destination, options, sink, g_cancel);
        });
    if (self_test->parsed()) {
        const std::filesystem::path folder =
            std::filesystem::absolute(engine::path_from_text(destination));
        const std::filesystem::path report = folder / "result.json";
        // A folder that is already there is refused at once: any report in it is older.
        std::error_code ignored;
        const bool existed = std::filesystem::exists(std::filesystem::symlink_status(folder, ignored));
        const Status status = run_self_test(destination);
        if (!status) {
            std::cout << "Self-test failed.";
            if (!existed && std::filesystem::exists(report, ignored))
                std::cout << " Report: " << shown(report);
            std::cout << '\n';
            return report_error(naming(status.error(), destination), false);
        }
        std::cout << "Self-test passed. Report: " << shown(report) << '\n';
        return 0;
    }
    return kExitUsage;
}

}  // namespace quarn::cli

int main(int argc, char** argv) {
    quarn::platform::prepare_standard_streams();
    // CLI11 reads the arguments as UTF-8 text, which Windows only hands over in UTF-16.
    std::vector<std::string> arguments = quarn::platform::utf8_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return quarn::cli::run(static_cast<int>(arguments.size()), pointers.data());
}
