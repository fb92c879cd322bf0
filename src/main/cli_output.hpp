// What quarn-cli prints: the texts for people, the JSON objects for programs (each
// carrying "schema": 1), the progress line, and the check that standard output really
// took what was written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/opening.hpp"
#include "engine/records.hpp"

namespace quarn::cli {

using Json = nlohmann::ordered_json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kExitTerminated = 143;
// The version of the JSON objects' keys; it changes only when a key changes meaning or
// goes away.
constexpr int kJsonSchema = 1;

struct OutputOptions {
    bool json = false;
    bool quiet = false;
};

std::string dump(const Json& value);
// A path as a person sees it.
std::string shown(const engine::Path& path);

// The file an error concerns as its outer context, unless the chain already names it or
// one of `named`.
Error naming(const Error& error, const std::string& fallback,
             const std::vector<std::string>& named = {});

// Prints a failure (exit code 1): the chain on stderr and, with --json, an object on
// stdout.
int report_error(const Error& error, bool json);
// Prints a usage error (exit code 2) the same way.
int report_usage(const std::string& message, bool json, bool point_to_help = true);

// "ZIP", "TAR" or "TAR.GZ".
std::string format_text(const engine::ArchiveSummary& summary);
Json summary_json(const engine::ArchiveSummary& summary);
// The listing: with `header`, the archive's summary before the rows.
void print_summary(const engine::ArchiveSummary& summary, bool long_listing, bool header,
                   const std::string& shown_path);
void print_header(const engine::ArchiveSummary& summary, const std::string& shown_path);
void print_rows(const engine::ArchiveSummary& summary, bool long_listing, bool header);

// Runs a job with a progress line and prints its outcome. `job` is "extract",
// "reclaim", "test" or "create".
using JobRun = std::function<Result<engine::JobOutcome>(const engine::ProgressSink&)>;
int finish_job(std::string_view job, const OutputOptions& output, const std::string& subject,
               const std::vector<std::string>& named, const JobRun& run);

// The flag SIGINT and SIGTERM raise.
std::atomic<bool>& cancel_flag();

// Flushes standard output; a write that failed at any time (closed, full) turns `code`
// 0 into 1 with the reason on stderr.
int check_stdout(int code);

}  // namespace quarn::cli
