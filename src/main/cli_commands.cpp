#include "main/cli_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "engine/display_text.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/selection.hpp"
#include "main/cli_stdin.hpp"
#include "main/self_test.hpp"
#include "platform/process.hpp"

namespace quarn::cli {
namespace {

using engine::display_text;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

// The archive's name without its format's extension: "photos.zip" -> "photos".
std::string archive_stem(const engine::Path& archive) {
    std::string name = engine::path_text(archive.filename());
    for (const std::string_view suffix : {".tar.gz", ".tgz", ".zip", ".tar"})
        if (ends_with_ignoring_case(name, suffix) && name.size() > suffix.size()) {
            name.resize(name.size() - suffix.size());
            break;
        }
    return name;
}

// The folder `extract ARCHIVE` without DEST unpacks to: beside the archive, named after
// it, "photos", or "photos (2)", "photos (3)", ... while that name is taken.
std::string default_destination(const std::string& archive) {
    const engine::Path path = engine::path_from_text(archive);
    const engine::Path folder = path.parent_path();
    const std::string stem = archive_stem(path);
    std::error_code ignored;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? stem : fmt::format("{} ({})", stem, n);
        const engine::Path candidate = folder / engine::path_from_text(name);
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)))
            return engine::path_text(candidate);
    }
}

// The value of a pattern option, refused when empty: an empty pattern matches nothing.
std::optional<std::string> empty_pattern(const Arguments& arguments) {
    for (const std::string_view option : {"include", "exclude"})
        for (const std::string& value : arguments.all(option))
            if (value.empty()) return fmt::format("--{}: the pattern is empty", option);
    return std::nullopt;
}

// The entries --include, --exclude and the member names from positional argument
// `members` on choose. Members are taken as they are stored, at the archive's root.
engine::EntrySelection selection_of(const Arguments& arguments, std::size_t members) {
    engine::EntrySelection selection;
    selection.include = patterns(arguments.all("include"));
    selection.exclude = patterns(arguments.all("exclude"));
    for (std::size_t i = members; i < arguments.positionals.size(); ++i)
        selection.include.push_back(arguments.positionals[i]);
    return selection;
}

// What an error names the archive by: "-" is standard input.
std::string archive_subject(const std::string& given) {
    return given == "-" ? "standard input" : given;
}

// Names in the ZIP are the sources as given, less what would lead outside the folder
// they are extracted to: the root of an absolute path and leading "../" steps. Said once
// each, as tar does.
void note_stripped_prefixes(const std::vector<std::string>& sources) {
    bool root = false;
    bool parent = false;
    for (const std::string& source : sources) {
        const engine::Path path = engine::path_from_text(source).lexically_normal();
        if (path.has_root_path()) {
            if (!root) std::cerr << "Removing leading '" << shown(path.root_path()) << "' from names in the ZIP\n";
            root = true;
        } else if (!path.empty() && *path.begin() == "..") {
            if (!parent) std::cerr << "Removing leading '../' from names in the ZIP\n";
            parent = true;
        }
    }
}

}  // namespace

OutputOptions output_options(const Arguments& arguments) {
    return {arguments.flag("json"), arguments.flag("quiet")};
}

std::vector<std::string> patterns(const std::vector<std::string>& given) {
    std::vector<std::string> applied;
    for (std::string pattern : given) {
        while (pattern.size() > 1 && pattern.back() == '/')
            pattern.pop_back();
        if (pattern.find('/') == std::string::npos) pattern = "**/" + pattern;
        applied.push_back(std::move(pattern));
    }
    return applied;
}

int list_command(const Arguments& arguments) {
    const OutputOptions output = output_options(arguments);
    const std::string& given = arguments.positionals[0];
    const bool piped = given == "-";
    auto summary = piped ? engine::open_archive_stream(standard_input()) : engine::open_archive(given);
    if (!summary) return report_error(naming(summary.error(), archive_subject(given)), output.json);
    // --json always carries every detail: -l changes only what a person reads.
    if (output.json) {
        std::cout << dump(summary_json(*summary)) << '\n';
    } else {
        print_summary(*summary, arguments.flag("long"), !output.quiet, piped ? "-" : shown(summary->path));
    }
    return 0;
}

// extract -O: the chosen members' data on standard output, as tar -O and unzip -p; the
// names after ARCHIVE are all members.
int extract_to_stdout(const Arguments& arguments, const OutputOptions& output) {
    if (output.json || arguments.flag("reclaim"))
        return report_usage("-O writes the data to standard output: --json and --reclaim cannot be "
                            "used with it",
                            output.json);
    if (platform::stdout_is_terminal())
        return report_usage("-O writes file data to standard output, which is a terminal here: "
                            "redirect it to a file or a pipe",
                            false, false);
    const engine::EntrySelection selection = selection_of(arguments, 1);
    const engine::DataSink out = [](std::span<const std::uint8_t> bytes) -> Status {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return {};
        return fail(std::string("Cannot write to standard output: ") + std::strerror(errno));
    };
    // The data is the output: no summary line follows it.
    OutputOptions quiet_summary = output;
    quiet_summary.quiet = true;
    const std::string& given = arguments.positionals[0];
    return finish_job("extract", quiet_summary, archive_subject(given), {}, [&](const engine::ProgressSink& sink) {
        const engine::ProgressSink progress = output.quiet ? engine::ProgressSink{} : sink;
        if (given == "-") return engine::output_stream(standard_input(), selection, out, progress, cancel_flag());
        return engine::output_selected(given, selection, out, progress, cancel_flag());
    });
}

int extract_command(const Arguments& arguments) {
    const OutputOptions output = output_options(arguments);
    if (auto empty = empty_pattern(arguments)) return report_usage(*empty, output.json);
    if (arguments.flag("to-stdout")) return extract_to_stdout(arguments, output);
    const bool reclaim = arguments.flag("reclaim");
    const std::string& archive = arguments.positionals[0];
    const engine::EntrySelection selection = selection_of(arguments, 2);
    // Reclaim cuts the archive from its end, member after member: it cannot skip one.
    if (reclaim && !selection.everything())
        return report_usage("--reclaim always extracts the whole archive; --include, --exclude "
                            "and member names cannot be used with it.",
                            output.json, false);
    if (archive == "-" && reclaim)
        return report_usage("--reclaim shrinks the archive file itself: it cannot read the archive "
                            "from standard input",
                            output.json, false);
    if (archive == "-" && arguments.positionals.size() < 2)
        return report_usage("DEST is required when the archive comes from standard input", output.json);
    std::string destination;
    if (arguments.positionals.size() >= 2) {
        destination = arguments.positionals[1];
    } else if (reclaim) {
        // An interrupted run resumes into the folder it started in.
        auto summary = engine::open_archive(archive);
        if (!summary) return report_error(naming(summary.error(), archive), output.json);
        destination = summary->recovery_destination ? engine::path_text(*summary->recovery_destination)
                                                    : default_destination(archive);
    } else {
        destination = default_destination(archive);
    }
    return finish_job(reclaim ? "reclaim" : "extract", output, archive_subject(archive), {destination},
                      [&](const engine::ProgressSink& sink) {
                          if (archive == "-")
                              return engine::extract_stream(standard_input(), destination, selection,
                                                            sink, cancel_flag());
                          return engine::extract_selected(archive, destination, reclaim, selection,
                                                          sink, cancel_flag());
                      });
}

int test_command(const Arguments& arguments) {
    const OutputOptions output = output_options(arguments);
    if (auto empty = empty_pattern(arguments)) return report_usage(*empty, output.json);
    const engine::EntrySelection selection = selection_of(arguments, 1);
    const std::string& given = arguments.positionals[0];
    return finish_job("test", output, archive_subject(given), {}, [&](const engine::ProgressSink& sink) {
        if (given == "-") return engine::test_stream(standard_input(), selection, sink, cancel_flag());
        return engine::test_selected(given, selection, sink, cancel_flag());
    });
}

// SOURCE_DATE_EPOCH: decimal seconds since 1970 UTC; anything else is no epoch.
std::optional<std::int64_t> source_date_epoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::int64_t seconds = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || seconds > 100'000'000'000) return std::nullopt;
        seconds = seconds * 10 + (*c - '0');
    }
    return seconds;
}

int create_command(const Arguments& arguments) {
    const OutputOptions output = output_options(arguments);
    if (auto empty = empty_pattern(arguments)) return report_usage(*empty, output.json);
    int level = 6;
    if (const auto text = arguments.last("level")) {
        if (text->empty()) return report_usage("--level: the value is empty (0 to 9)", output.json);
        if (!std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return report_usage(fmt::format("--level: '{}' is not a number (0 to 9)", display_text(*text)),
                                output.json);
        if (text->size() > 1 || (*text)[0] > '9')
            return report_usage(fmt::format("--level: {} is not in the range 0 to 9", *text), output.json);
        level = (*text)[0] - '0';
    }
    const std::string& destination = arguments.positionals[0];
    // A name that promises another format would mislead whoever opens it later.
    for (const std::string_view other : {".tar", ".tar.gz", ".tgz", ".gz", ".tar.xz", ".txz", ".xz",
                                         ".tar.bz2", ".tbz2", ".bz2", ".tar.zst", ".zst", ".7z", ".rar"})
        if (ends_with_ignoring_case(destination, other))
            return report_usage(fmt::format("quarn-cli creates ZIP archives: {}", display_text(destination)),
                                output.json, false);
    const std::vector<std::string> sources(arguments.positionals.begin() + 1, arguments.positionals.end());
    std::string output_path = destination;
    if (const auto folder = arguments.last("directory")) {
        // -C changes the folder the sources are read from, not where OUTPUT goes.
        if (folder->empty()) return report_usage("-C: the folder is empty", output.json);
        auto absolute = engine::make_absolute(destination);
        if (!absolute) return report_error(naming(absolute.error(), destination), output.json);
        output_path = engine::path_text(*absolute);
        std::error_code error;
        std::filesystem::current_path(engine::path_from_text(*folder), error);
        if (error)
            return report_error(with_context(Error(error.message()), *folder), output.json);
    }
    const int code = finish_job("create", output, destination, sources, [&](const engine::ProgressSink& sink) {
        engine::CreateOptions options;
        options.exclude = patterns(arguments.all("exclude"));
        options.level = level;
        options.paths_as_given = true;
        // SOURCE_DATE_EPOCH is how build tools ask for reproducible output.
        options.fixed_time = source_date_epoch();
        options.reproducible = arguments.flag("reproducible") || options.fixed_time.has_value();
        return engine::create_zip_with(sources, output_path, options, sink, cancel_flag());
    });
    // Said of the ZIP that was made; a refused one has no names.
    if (code == 0 && !output.quiet) note_stripped_prefixes(sources);
    return code;
}

namespace {

// The user's answer to "y/N" on standard input: only a yes is one.
bool confirmed() {
    std::cerr << "Abandon the reclaim run? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

}  // namespace

int recover_command(const Arguments& arguments) {
    if (!arguments.flag("abandon"))
        return report_usage("recover needs --abandon (to resume instead, run: quarn-cli extract "
                            "--reclaim ARCHIVE)",
                            false);
    const std::string& given = arguments.positionals[0];
    const auto plan = engine::plan_abandon_reclaim(given);
    if (!plan) return report_error(naming(plan.error(), given), false);
    std::cout << engine::abandon_summary(*plan) << std::flush;
    if (!arguments.flag("yes")) {
        // Nobody can answer a script's question: it says --yes itself.
        if (!platform::stdin_is_terminal())
            return report_usage("Standard input is not a terminal: add --yes to abandon", false,
                                false);
        if (!confirmed()) {
            std::cout << "Nothing changed.\n";
            return 1;
        }
    }
    const auto done = engine::abandon_reclaim(given);
    if (!done) return report_error(naming(done.error(), given), false);
    std::cout << "Reclaim run abandoned: its recovery journal is removed.\n";
    return 0;
}

int self_test_command(const Arguments& arguments) {
    const std::string& destination = arguments.positionals[0];
    const std::filesystem::path folder = std::filesystem::absolute(engine::path_from_text(destination));
    const std::filesystem::path report = folder / "result.json";
    // A folder that is already there is refused at once: any report in it is older.
    std::error_code ignored;
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(folder, ignored));
    const Status status = run_self_test(destination);
    if (!status) {
        std::cout << "Self-test failed.";
        if (!existed && std::filesystem::exists(report, ignored)) std::cout << " Report: " << shown(report);
        std::cout << '\n';
        return report_error(naming(status.error(), destination), false);
    }
    std::cout << "Self-test passed. Report: " << shown(report) << '\n';
    return 0;
}

}  // namespace quarn::cli
