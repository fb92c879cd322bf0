// quarn-cli: the engine from a terminal. Output is meant for people by default and for
// programs with --json; on failure the error chain alone is the last line of stderr.
// Every text meant for a person goes through display_text: a name from an archive must
// never reach the terminal as control sequences.
//
// Exit codes: 0 done, 1 failed, 2 usage error, 130 stopped by SIGINT, 143 stopped by
// SIGTERM (the job stops at its next safe point and reports a "cancelled" outcome).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/display_text.hpp"
#include "engine/operations.hpp"
#include "main/cli_args.hpp"
#include "main/cli_commands.hpp"
#include "main/cli_output.hpp"
#include "platform/process.hpp"

namespace quarn::cli {
namespace {

// Has no line end of its own: dispatch adds it when printing.
constexpr std::string_view kVersion = "quarn-cli 1.0.0";

constexpr std::string_view kProgramHelp = R"~(quarn-cli - list, test, extract and create ZIP and TAR archives

Usage:
  quarn-cli list [-l] [-q] [--json] ARCHIVE
  quarn-cli extract [--reclaim] [--include GLOB]... [--exclude GLOB]... [-q] [--json]
                    ARCHIVE [DEST [MEMBER...]]
  quarn-cli extract -O [--include GLOB]... [--exclude GLOB]... ARCHIVE [MEMBER...]
  quarn-cli test [--include GLOB]... [--exclude GLOB]... [-q] [--json] ARCHIVE
  quarn-cli create [-0 ... -9 | --level N] [-C DIR] [--reproducible] [--exclude GLOB]...
                   [-q] [--json] OUTPUT SOURCE...
  quarn-cli recover --abandon [-y] ARCHIVE
  quarn-cli self-test DIR
  quarn-cli --help | --version

Commands:
  list       Show an archive's contents and whether reclaim mode is available
  extract    Extract into a folder, never overwriting
  test       Read every entry to its end and verify it
  create     Create a new ZIP from files and folders
  recover    Abandon an interrupted reclaim run, keeping what it left
  self-test  Build a ZIP in a new folder, reclaim it and verify

Run "quarn-cli COMMAND --help" for a command's options; "man quarn-cli" for all of it.
)~";

// Goes into the help of extract, test and create. list words its own lines, because -q there drops
// the summary and --json prints the catalogue. The text ends in a line end, so the line break
// after its placeholder becomes the blank line before the patterns.
constexpr std::string_view kOutputHelp = R"~(  --json           Print the outcome (or the error) as one JSON object
  -q, --quiet      No progress line and no summary line; errors are still printed
)~";

constexpr std::string_view kPatternHelp = R"~(Patterns: * matches within one folder name, ** across folders, ? one character.
A pattern without "/" matches a name at any depth ('*.log' leaves out every .log
file); a pattern with "/" is anchored at the archive's root ('docs/*.txt').
)~";

// Returns the text shown for "COMMAND --help". The last return has no condition and serves
// self-test, so a command added to the table needs its own branch above it.
std::string command_help(std::string_view command) {
    if (command == "list")
        return R"~(Usage: quarn-cli list [-l] [-q] [--json] ARCHIVE

Show the format, sizes, counts, whether reclaim mode is available, and one line per entry.

  -l, --long       Exact sizes, space saved, method, date, CRC-32 and a totals line
  -q, --quiet      Only the entries' lines, without the summary above them
  --json           Print the catalogue as one JSON object (every detail; -l changes
                   nothing)
)~";
    // This text is a format string, as are those of test and create: a literal brace in it has to
    // be written twice. The shared texts are passed as arguments, where braces need no such care.
    if (command == "extract")
        return fmt::format(R"~(Usage: quarn-cli extract [options] ARCHIVE [DEST [MEMBER...]]

Extract into DEST (created when missing), never overwriting. Without DEST: a new folder
beside the archive, named after it ("photos.zip" -> "photos", or "photos (2)" when taken).
MEMBERs named after DEST extract only those entries (a folder with what is inside it).
ARCHIVE "-" reads a TAR or TAR.GZ from standard input in one pass, each member checked
before it is written; a later member that conflicts with an earlier one (same name, file
and folder) fails the job when it arrives, and what was written before it stays. A ZIP
needs a file.

  --reclaim        Shrink the ZIP after every verified file (resumes an interrupted run)
  -O, --to-stdout  Write the chosen members' data to standard output (not a terminal);
                   no file is created and every name after ARCHIVE is a MEMBER
  --include GLOB   Only entries matching GLOB (repeatable)
  --exclude GLOB   Leave out entries matching GLOB (repeatable)
{}
{})~",
                           kOutputHelp, kPatternHelp);
    if (command == "test")
        return fmt::format(R"~(Usage: quarn-cli test [options] ARCHIVE

Read every selected entry to its end and verify it; nothing is written.

  --include GLOB   Only entries matching GLOB (repeatable)
  --exclude GLOB   Leave out entries matching GLOB (repeatable)
{}
{})~",
                           kOutputHelp, kPatternHelp);
    if (command == "create")
        return fmt::format(R"~(Usage: quarn-cli create [options] OUTPUT SOURCE...

Create the new ZIP OUTPUT (it must not exist) from files and folders. Each SOURCE is
stored under the path as given ("docs/a.txt" stays "docs/a.txt"; "." stores what the
folder holds), without a leading "./" or "../" and without the root of an absolute path.

  -0 ... -9, --level N
                   Deflate level: 0 stores, 9 packs hardest; 6 when not given
  -C, --directory DIR
                   Read the SOURCEs from DIR (OUTPUT stays where it was named)
  --reproducible   Fixed times and modes, so the same files give the same bytes
                   (SOURCE_DATE_EPOCH, when set, gives the time and implies this)
  --exclude GLOB   Leave out entries matching GLOB (repeatable)
{}
{})~",
                           kOutputHelp, kPatternHelp);
    if (command == "recover")
        return R"~(Usage: quarn-cli recover --abandon [-y] ARCHIVE

Abandon the interrupted reclaim run of ARCHIVE when resuming it cannot succeed (a
damaged member, a changed archive): the archive stays a ZIP of the members not yet
extracted, the extracted files stay in the destination, and the recovery journal is
removed. Says what stays where and asks first. A step that was interrupted before its
cut is settled (its unfinished files are removed); one interrupted during its commit must
be finished by running reclaim again.

  --abandon        Remove the recovery journal (the only action)
  -y, --yes        Do not ask (needed when standard input is not a terminal)
)~";
    return R"~(Usage: quarn-cli self-test DIR

Build a small ZIP in the new folder DIR, reclaim it and verify the result; prints the
verdict and the path of the report DIR/result.json.
)~";
}

// The largest std::size_t, so the parser's check for more arguments than allowed can never be
// true.
constexpr std::size_t kAny = SIZE_MAX;

// The options that several commands share, declared once so that they read alike everywhere. A
// letter of 0 means there is no short form. The commands look options up by these long names, as
// in flag("json"), so a name changed here must change there too.
const OptionForm kJson{"json", 0, false};
const OptionForm kQuiet{"quiet", 'q', false};
const OptionForm kInclude{"include", 0, true};
const OptionForm kExclude{"exclude", 0, true};

// Ties a command's syntax to the function that carries it out. dispatch calls run only after the
// words have been parsed against form, so run can index the required positional arguments without
// checking their number.
struct Command {
    CommandForm form;
    int (*run)(const Arguments&);
};

// Built on the first call and kept until the program ends, so references and iterators into it
// stay valid. Each form gives name, options, required arguments, the most arguments and whether -0
// to -9 are a level. For create that means at least OUTPUT and one SOURCE, no upper limit, and
// digits allowed.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {{"list", {{"long", 'l', false}, kQuiet, kJson}, {"ARCHIVE"}, 1, false}, list_command},
        {{"extract", {{"reclaim", 0, false}, {"to-stdout", 'O', false}, kInclude, kExclude, kQuiet, kJson}, {"ARCHIVE"}, kAny, false},
         extract_command},
        {{"test", {kInclude, kExclude, kQuiet, kJson}, {"ARCHIVE"}, 1, false}, test_command},
        {{"create", {{"level", 0, true}, {"directory", 'C', true}, {"reproducible", 0, false}, kExclude, kQuiet, kJson}, {"OUTPUT", "SOURCE"}, kAny, true},
         create_command},
        {{"recover", {{"abandon", 0, false}, {"yes", 'y', false}}, {"ARCHIVE"}, 1, false}, recover_command},
        {{"self-test", {}, {"DIR"}, 1, false}, self_test_command},
    };
    return table;
}

// The names are views of the string literals in the table, so a name picked from this list stays
// valid after the vector itself is gone.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Command& command : commands())
        names.push_back(command.form.name);
    return names;
}

// A usage error is JSON when the user asked for JSON anywhere before "--".
bool wants_json(const std::vector<std::string>& words) {
    // Looks at the raw words because the parser stops at its first error: in "list --bogus --json"
    // it never reaches --json, yet the error must still come out as JSON.
    for (const std::string& word : words) {
        // Behind "--" the word "--json" is an ordinary argument, such as a file name.
        if (word == "--") return false;
        if (word == "--json") return true;
    }
    return false;
}

// Returns 0 so that a caller can return the call itself. The state of the stream is not looked at
// here.
int print(std::string_view text) {
    std::cout << text;
    return 0;
}

int dispatch(const std::vector<std::string>& words) {
    // Worked out before anything can fail, since each usage error below needs it.
    const bool json = wants_json(words);
    if (words.empty()) return report_usage("A command is required (list, extract, test, create, recover, self-test)", json);
    const std::string& first = words[0];
    // Only the first word counts here, so "help list" prints the program's help too. "list --help"
    // goes through the parser instead.
    if (first == "--help" || first == "-h" || first == "help") return print(kProgramHelp);
    if (first == "--version" || first == "-V") return print(fmt::format("{}\n", kVersion));
    const auto& table = commands();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Command& c) { return c.form.name == first; });
    if (found == table.end()) {
        // A first word with a dash is likely an option put before its command, as in "-q list
        // a.zip". The message explains the order instead of suggesting a command name.
        if (first.starts_with("-"))
            return report_usage(fmt::format("unknown option '{}' (the command comes first: list, extract, "
                                            "test, create, recover, self-test)",
                                            engine::display_text(first)),
                                json);
        std::string message = fmt::format("unknown command '{}'", engine::display_text(first));
        // "lsit" is two edits from "list" and gets it as a suggestion. A word that is near no
        // command gives an empty view, and the message lists the commands instead.
        const std::string_view nearest = nearest_word(first, command_names());
        if (!nearest.empty()) message += fmt::format(" (did you mean '{}'?)", nearest);
        else message += " (commands: list, extract, test, create, recover, self-test)";
        return report_usage(message, json);
    }
    // The parser expects the words without the command's name.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    const ParseResult parsed = parse_arguments(found->form, rest);
    // The error has to be checked first: when it is set, arguments is empty and must not be
    // dereferenced.
    if (parsed.error) return report_usage(parsed.error->message, json);
    // The parser accepts a request for help without the required arguments, so this must come
    // before run, which relies on them.
    if (parsed.arguments->help) return print(command_help(found->form.name));
    return found->run(*parsed.arguments);
}

}  // namespace

// The one way out for help, usage errors and commands alike, so check_stdout sees the exit code of
// each before main returns it.
int run(const std::vector<std::string>& words) {
    return check_stdout(dispatch(words));
}

}  // namespace quarn::cli

int main(int argc, char** argv) {
    quarn::platform::prepare_standard_streams();
    // Arguments are read as UTF-8 text, which Windows only hands over in UTF-16.
    std::vector<std::string> arguments = quarn::platform::utf8_arguments(argc, argv);
    // Drops the program's name, so that the first word is the command. The list can be empty, and
    // erasing from an empty vector is undefined.
    if (!arguments.empty()) arguments.erase(arguments.begin());
    try {
        return quarn::cli::run(arguments);
    } catch (const std::bad_alloc&) {
        // A fixed text, written without allocating.
        std::fputs(quarn::engine::kOutOfMemory.data(), stderr);
        // The line end is a second call because joining it to the text could need memory.
        std::fputs("\n", stderr);
        return 1;
    }
}
