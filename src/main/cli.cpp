// quarn-cli: the engine from a terminal. Output is meant for people by default and for
// programs with --json; on failure the error chain alone is the last line of stderr.
//
// Exit codes: 0 done, 1 failed, 2 usage error, 130 stopped by SIGINT/SIGTERM (the job
// stops at its next safe point and reports a "cancelled" outcome).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "engine/format_size.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "main/self_test.hpp"
#include "platform/process.hpp"

namespace quarn::cli {
namespace {

using engine::format_size;
using Json = nlohmann::ordered_json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// Names come from archives and the file system; JSON output must stay valid anyway.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int report_error(const Error& error) {
    std::fflush(stdout);
    std::cerr << error.to_string() << '\n';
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

void print_summary(const engine::ArchiveSummary& s) {
    fmt::print("Archive:  {}\n", engine::path_text(s.path));
    fmt::print("Format:   {}\n", engine::format_name(s.format));
    fmt::print("Size:     {} ({} unpacked)\n", format_size(s.archive_size),
               format_size(s.unpacked_size));
    fmt::print("Contents: {} files, {} folders, largest file {}\n", s.file_count, s.folder_count,
               format_size(s.largest_entry));
    if (s.recovery_pending)
        fmt::print(
            "Reclaim:  recovery pending into {} (run extract --reclaim to resume)\n",
            s.recovery_destination ? engine::path_text(*s.recovery_destination) : std::string());
    else if (s.reclaim_compatible)
        fmt::print("Reclaim:  available\n");
    else
        fmt::print("Reclaim:  not available: {}\n", s.reclaim_note);
    fmt::print("\n{:>10}  {:>10}  {}\n", "Size", "Packed", "Name");
    // Lines are gathered and written in large pieces: an archive may list a million names.
    constexpr std::size_t kFlushAt = 64 * 1024;
    fmt::memory_buffer lines;
    for (const engine::ArchiveEntry& e : s.entries) {
        if (e.is_dir)
            fmt::format_to(std::back_inserter(lines), "{:>10}  {:>10}  {}\n", "-", "-", e.name);
        else
            fmt::format_to(std::back_inserter(lines), "{:>10}  {:>10}  {}\n", format_size(e.size),
                           format_size(e.compressed_size), e.name);
        if (lines.size() >= kFlushAt) {
            std::fwrite(lines.data(), 1, lines.size(), stdout);
            lines.clear();
        }
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
}

Json outcome_json(const engine::JobOutcome& o) {
    return {{"status", std::string(engine::status_text(o.status))},
            {"destination", engine::path_text(o.destination)},
            {"created_archive",
             o.created_archive ? Json(engine::path_text(*o.created_archive)) : Json()},
            {"files", o.files},
            {"bytes", o.bytes},
            {"archive_size", o.archive_size},
            {"reclaimed", o.reclaimed}};
}

// The jobs the command line runs.
enum class Job { Extract, Reclaim, Test, Create };

std::string outcome_line(Job job, const engine::JobOutcome& o, double seconds) {
    const bool stopped = o.status == engine::JobStatus::Cancelled;
    std::string line;
    if (job == Job::Test)
        line = fmt::format("{} {} files ({})", stopped ? "Stopped after testing" : "Tested",
                           o.files, format_size(o.bytes));
    else if (job == Job::Create)
        line = stopped ? std::string("Stopped; no ZIP was left behind")
                       : fmt::format("Created {}: {} files ({}) in {}",
                                     o.created_archive ? engine::path_text(*o.created_archive)
                                                       : std::string(),
                                     o.files, format_size(o.bytes), format_size(o.archive_size));
    else
        line = fmt::format("{} {} files ({}) into {}",
                           stopped ? "Stopped after extracting" : "Extracted", o.files,
                           format_size(o.bytes), engine::path_text(o.destination));
    if (o.reclaimed > 0) line += fmt::format("; archive reduced by {}", format_size(o.reclaimed));
    if (stopped && job == Job::Reclaim) line += ". Run the same command again to resume";
    return line + fmt::format(" ({:.1f}s)", seconds);
}

// One progress line on a terminal, redrawn at most every 100 ms and cleared at the end.
class ProgressLine {
public:
    explicit ProgressLine(bool show_archive)
        : m_enabled(platform::stderr_is_terminal()), m_show_archive(show_archive) {}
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
        if (m_drawn && now - m_last < std::chrono::milliseconds(100) &&
            u.stage != engine::Stage::Commit)
            return;
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0 ? static_cast<double>(u.bytes_done) / seconds / 1e6 : 0.0;
        const double percent = u.bytes_total > 0 ? 100.0 * static_cast<double>(u.bytes_done) /
                                                       static_cast<double>(u.bytes_total)
                                                 : 0.0;
        std::string line =
            fmt::format("{:5.1f}%  {:7.1f} MB/s  {}/{}  ", percent, rate, u.current, u.total);
        if (m_show_archive) line += fmt::format("archive {}  ", format_size(u.archive_size));
        line += u.name;
        if (line.size() > 160) line = line.substr(0, 157) + "...";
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

int finish_job(Job job, bool json,
               const std::function<Result<engine::JobOutcome>(const engine::ProgressSink&)>& run) {
    platform::cancel_on_interrupt(g_cancel);
    const auto start = std::chrono::steady_clock::now();
    Result<engine::JobOutcome> outcome = [&] {
        ProgressLine progress(job == Job::Reclaim);
        return run(progress.sink());
    }();
    if (!outcome) return report_error(outcome.error());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (json)
        std::cout << dump(outcome_json(*outcome)) << '\n';
    else
        std::cout << outcome_line(job, *outcome, seconds) << '\n';
    return outcome->status == engine::JobStatus::Cancelled ? kExitCancelled : 0;
}

}  // namespace

int run(int argc, char** argv) {
    CLI::App app{
        "Quarn: list, test, extract and create ZIP and TAR archives; reclaim space while "
        "extracting a ZIP.",
        "quarn-cli"};
    app.set_version_flag("--version", "quarn-cli 1.0.0");
    // "/tmp/x" is a path, not an option, on every system.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);

    bool json = false;
    bool reclaim = false;
    std::string archive;
    std::string destination;
    std::vector<std::string> sources;

    CLI::App* list = app.add_subcommand(
        "list", "List an archive's contents and whether reclaim mode is available");
    list->add_flag("--json", json, "Print one JSON object");
    list->add_option("ARCHIVE", archive, "ZIP, TAR or TAR.GZ archive")->required();

    CLI::App* extract =
        app.add_subcommand("extract", "Extract every entry into a folder, never overwriting");
    extract->add_flag("--reclaim", reclaim,
                      "Shrink the ZIP after every verified file (resumes an interrupted run)");
    extract->add_flag("--json", json, "Print the outcome as one JSON object");
    extract->add_option("ARCHIVE", archive, "Archive to extract")->required();
    extract->add_option("DEST", destination, "Destination folder (created when missing)")
        ->required();

    CLI::App* test = app.add_subcommand("test", "Read every entry to its end and verify it");
    test->add_flag("--json", json, "Print the outcome as one JSON object");
    test->add_option("ARCHIVE", archive, "Archive to test")->required();

    CLI::App* create = app.add_subcommand("create", "Create a new ZIP from files and folders");
    create->add_flag("--json", json, "Print the outcome as one JSON object");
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
        app.exit(e);
        return kExitUsage;
    }

    if (list->parsed()) {
        auto summary = engine::open_archive(archive);
        if (!summary) return report_error(summary.error());
        if (json)
            std::cout << dump(summary_json(*summary)) << '\n';
        else
            print_summary(*summary);
        return 0;
    }
    if (extract->parsed())
        return finish_job(
            reclaim ? Job::Reclaim : Job::Extract, json, [&](const engine::ProgressSink& sink) {
                return engine::extract_archive(archive, destination, reclaim, sink, g_cancel);
            });
    if (test->parsed())
        return finish_job(Job::Test, json, [&](const engine::ProgressSink& sink) {
            return engine::test_archive(archive, sink, g_cancel);
        });
    if (create->parsed())
        return finish_job(Job::Create, json, [&](const engine::ProgressSink& sink) {
            return engine::create_zip(sources, destination, sink, g_cancel);
        });
    if (self_test->parsed()) {
        const Status status = run_self_test(destination);
        if (!status) return report_error(status.error());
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
