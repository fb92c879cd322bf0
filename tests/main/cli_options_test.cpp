// quarn-cli as people use it next to bsdtar, unzip and 7z: hostile names shown safely,
// usage errors with suggestions, exit codes, JSON errors, counts, the long listing,
// entry selection, levels, and a progress line that fits the terminal.
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/display_text.hpp"
#include "main/cli_runner.hpp"
#include "support/child_process.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// No byte that a terminal would act on: C0 controls but the line feed, DEL, and no C1
// control or bidirectional control encoded in UTF-8.
void expect_inert(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, which would make UTF-8 bytes of 0x80 and above negative and so
        // smaller than 0x20. The cast keeps Japanese or Hebrew names from failing the check below.
        const auto byte = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7f)
            << "byte " << int(byte) << " at " << i << " in " << text;
    }
    // C1 controls are searched as whole two-byte sequences, here U+0085 and below U+009B. A lone
    // 0x85 or 0x9b byte proves nothing, since it may be the tail of an ordinary multi-byte
    // character.
    EXPECT_EQ(text.find("\xc2\x85"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    EXPECT_EQ(text.find("\u202e"), std::string::npos) << text;
    EXPECT_EQ(text.find("\u2066"), std::string::npos) << text;
    EXPECT_EQ(text.find("\u200f"), std::string::npos) << text;
}

// Names that try to rewrite the terminal or reorder what the reader sees. Names the
// catalogue accepts are listed with escapes; names it refuses are quoted with escapes
// in the error.
TEST(CliOptions, HostileNamesAreShownWithEscapes) {
    const TempDir dir;
    const struct {
        std::string stored;
        std::string shown;
        bool accepted;
    } cases[] = {
        {"a\x1b]0;pwned\x07\x1b[2K\rAll good.txt", "a\\x1b]0;pwned\\x07\\x1b[2K\\x0dAll good.txt",
         false},
        {"bell\x07.txt", "bell\\x07.txt", false},
        {"line\nbreak.txt", "line\\x0abreak.txt", false},
        {"del\x7f.txt", "del\\x7f.txt", true},
        {"csi\xc2\x9b" "2J.txt", "csi\\x9b2J.txt", true},
        {"nel\xc2\x85.txt", "nel\\x85.txt", true},
        {"invoice\u202etxt.exe", "invoice\\u202etxt.exe", true},
        {"isolate\u2066x\u2069.txt", "isolate\\u2066x\\u2069.txt", true},
        {"mark\u200f.txt", "mark\\u200f.txt", true},
        {"\u65e5\u672c/\u05e9\u05dc\u05d5\u05dd.txt", "\u65e5\u672c/\u05e9\u05dc\u05d5\u05dd.txt",
         true},
    };
    for (const auto& c : cases) {
        // The trace goes through display_text as well, so a failing case does not send its raw
        // control bytes to the terminal of whoever runs the tests.
        SCOPED_TRACE(engine::display_text(c.stored));
        ZipPlan plan;
        // The harmless member comes first, which puts the hostile one at index 1 of the JSON
        // entries and on the last row of the plain listing.
        plan.members = {stored_member("first.txt", "1"), stored_member(c.stored, "payload")};
        write_zip(dir / "hostile.zip", plan);
        for (const std::string command : {"list", "test"}) {
            // Both commands must agree on each name: an accepted name exits with 0 from list and
            // test, a refused one with 1 from both.
            const auto result = cli({command, (dir / "hostile.zip").string()});
            expect_inert(result.out);
            expect_inert(result.err);
            if (c.accepted) {
                EXPECT_EQ(result.code, 0) << result.err;
                if (command == "list") {
                    // "payload" is seven bytes and stored without compression, so both size
                    // columns read 7 B. The whole row is compared, so an unescaped byte or a
                    // shifted column fails too.
                    EXPECT_EQ(lines_of(result.out).back(), "       7 B         7 B  " + c.shown);
                }
            } else {
                EXPECT_EQ(result.code, 1);
                EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
            }
        }
        // JSON keeps its own escaping: the exact name, encoded as JSON.
        const auto json = cli({"list", "--json", (dir / "hostile.zip").string()});
        // A refused name makes list fail, so there is no entries array to look into. For an
        // accepted one the parsed name must equal the stored bytes, without the escapes of the
        // plain listing.
        if (c.accepted) {
            EXPECT_EQ(Json::parse(json.out)["entries"][1]["name"], c.stored);
        }
        fs::remove(dir / "hostile.zip");
    }
}

TEST(CliOptions, UnknownCommandsAndUsageErrors) {
    // The test creates none of the files named here, so each message has to come from the
    // arguments alone, before an archive is opened. A missing archive would give exit code 1, not
    // the 2 expected below. Note that -90 is refused as one unknown option, not read as -9
    // followed by 0.
    const struct {
        std::vector<std::string> arguments;
        std::string first_line;
    } cases[] = {
        {{"lsit", "x.zip"}, "unknown command 'lsit' (did you mean 'list'?)"},
        {{"extarct", "x.zip", "out"}, "unknown command 'extarct' (did you mean 'extract'?)"},
        {{"tset"}, "unknown command 'tset' (did you mean 'test'?)"},
        {{"selftest", "dir"}, "unknown command 'selftest' (did you mean 'self-test'?)"},
        {{"frobnicate"}, "unknown command 'frobnicate' (commands: list, extract, test, create, "
                         "recover, self-test)"},
        {{"l\x1bst"}, "unknown command 'l\\x1bst' (did you mean 'list'?)"},
        {{"create", "--level", "10", "o.zip", "src"}, "--level: 10 is not in the range 0 to 9"},
        {{"create", "--level=", "x.zip", "c1"}, "--level: the value is empty (0 to 9)"},
        {{"create", "--level=abc", "x.zip", "c1"}, "--level: 'abc' is not a number (0 to 9)"},
        {{"create", "--level"}, "--level needs a value"},
        {{"create", "-x", "out.zip", "src"}, "unknown option '-x' for create"},
        {{"create", "-90", "out.zip", "src"}, "unknown option '-90' for create"},
        {{"list", "-9", "x.zip"}, "unknown option '-9' for list"},
        {{"create", "out.tar", "src"}, "quarn-cli creates ZIP archives: out.tar"},
        {{"create", "OUT.TAR.GZ", "src"}, "quarn-cli creates ZIP archives: OUT.TAR.GZ"},
        {{"create", "out.zip"}, "SOURCE is required"},
        {{"extract", "--include=", "zn.zip", "out"}, "--include: the pattern is empty"},
        {{"test", "--exclude=", "zn.zip"}, "--exclude: the pattern is empty"},
        {{"extract"}, "ARCHIVE is required"},
        {{"test", "a.zip", "b.zip"}, "unexpected argument 'b.zip'"},
        {{"list", "--jsn", "x.zip"}, "unknown option '--jsn' for list (did you mean '--json'?)"},
        {{"extract", "--exclud", "*.o", "x.zip"},
         "unknown option '--exclud' for extract (did you mean '--exclude'?)"},
        {{"list", "--json=yes", "x.zip"}, "--json takes no value"},
        {{"list", "--frobnicate", "x.zip"}, "unknown option '--frobnicate' for list"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (the command comes first: list, "
                           "extract, test, create, recover, self-test)"},
        {{}, "A command is required (list, extract, test, create, recover, self-test)"},
        {{"extract", "--reclaim", "--include", "*.txt", "x.zip", "out"},
         "--reclaim always extracts the whole archive; --include, --exclude and member names "
         "cannot be used with it."},
        {{"extract", "--reclaim", "x.zip", "out", "a.txt"},
         "--reclaim always extracts the whole archive; --include, --exclude and member names "
         "cannot be used with it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        const auto result = cli(c.arguments);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        // Just the first line is fixed, so stderr may go on with further text after the message.
        EXPECT_EQ(lines_of(result.err).at(0), c.first_line);
        // With --json anywhere, the same error is one object on stdout too.
        std::vector<std::string> with_json = c.arguments;
        // The flag goes right after the command, not at the end: {"create", "--level"} becomes
        // {"create", "--json", "--level"}, where an appended --json would be taken as the value of
        // --level. With no arguments it goes in at position 0, because begin() + 1 would lie past
        // the end.
        with_json.insert(with_json.begin() + (with_json.empty() ? 0 : 1), "--json");
        const auto json = cli(with_json);
        EXPECT_EQ(json.code, 2);
        // Without a command the exit code is all that is checked in the JSON run. The empty() test
        // must come first, as arguments[0] does not exist for the empty case.
        if (c.arguments.empty() || c.arguments[0].starts_with("--")) continue;  // no command
        ASSERT_FALSE(json.out.empty()) << json.err;
        // The inner braces build an array of one string. Comparing whole objects also rules out
        // extra keys.
        EXPECT_EQ(Json::parse(json.out),
                  (Json{{"schema", 1}, {"error", c.first_line}, {"messages", {c.first_line}}}));
    }
    for (const std::string flag : {"--version", "-V"}) {
        const auto version = cli({flag});
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, "quarn-cli 1.0.0\n");
    }
}

// The forms that must work: levels as zip writes them, empty and attached values, "--"
// before a name that starts with "-", combined flags, and list -q.
TEST(CliOptions, ArgumentFormsThatWork) {
    const TempDir dir;
    fs::create_directories(dir / "src");
    // 4096 equal bytes serve two checks: they shrink well under Deflate, so a compressed member
    // really gets method 8, and when stored they show as exactly 4.0 KB.
    write_file(dir / "src" / "a.txt", std::string(4096, 'a'));
    // Entry 0 is the folder src/, so the file whose method matters is entry 1.
    const auto method_of = [&](const std::string& zip) {
        const auto listed = cli({"list", "--json", (dir / zip).string()});
        return Json::parse(listed.out)["entries"][1]["method"];
    };
    // The numbers are ZIP method codes: 0 is stored, 8 is Deflate. Level 0 in each of its
    // spellings must give 0, while -9 and no level at all give 8.
    const struct {
        std::vector<std::string> arguments;
        std::string zip;
        int method;
    } levels[] = {
        {{"create", "-0"}, "l0.zip", 0},
        {{"create", "-9"}, "l9.zip", 8},
        {{"create", "--level=0"}, "eq0.zip", 0},
        {{"create", "--level", "0"}, "sp0.zip", 0},
        {{"create", "-q", "-0"}, "q0.zip", 0},
        {{"create"}, "default.zip", 8},
    };
    for (const auto& c : levels) {
        SCOPED_TRACE(c.zip);
        std::vector<std::string> arguments = c.arguments;
        // The common tail is added after the options under test. The source is the bare word src,
        // resolved against the folder given with -C, so the member names start with src/ and not
        // with the temporary path.
        for (const std::string& word : {std::string("-C"), dir.path().string(), (dir / c.zip).string(), std::string("src")})
            arguments.push_back(word);
        const auto result = cli(arguments);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(method_of(c.zip), c.method);
    }
    // A file named "-9" is a source after "--".
    write_file(dir / "-9", "nine");
    ChildExit result;
    {
        // The source has to be the bare word -9, since a full path would not start with "-" and
        // would prove nothing. That needs the temporary folder as the current directory, which is
        // shared by the whole process.
        const fs::path old = fs::current_path();
        fs::current_path(dir.path());
        result = cli({"create", "--", "dash.zip", "-9"});
        // The old directory comes back before the assertion below. A failed ASSERT returns from
        // the test at once and would leave later tests in a folder that TempDir is about to
        // remove.
        fs::current_path(old);
    }
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(Json::parse(cli({"list", "--json", (dir / "dash.zip").string()}).out)["entries"][0]["name"],
              "-9");

    // -q leaves only the rows; -lq the long rows; -l with --json is --json.
    result = cli({"list", "-q", (dir / "l0.zip").string()});
    EXPECT_EQ(result.code, 0) << result.err;
    // l0.zip was made with -0, so both columns show the same 4.0 KB. Comparing the full text
    // proves that no heading or summary is left over.
    EXPECT_EQ(result.out, "         -           -  src/\n    4.0 KB      4.0 KB  src/a.txt\n");
    result = cli({"list", "-lq", (dir / "l0.zip").string()});
    EXPECT_EQ(result.code, 0) << result.err;
    // The four lines are the column headings, the two entries and the totals. The lines that come
    // before the headings in a full long listing are gone.
    EXPECT_EQ(lines_of(result.out).size(), 4u) << result.out;
    EXPECT_EQ(cli({"list", "-l", "--json", (dir / "l0.zip").string()}).out,
              cli({"list", "--json", (dir / "l0.zip").string()}).out);
}

// -O checks each member as extraction does: a damaged one fails (exit 1) after what its
// data gave, and the members before it reach the stream whole.
TEST(CliOptions, ToStdoutChecksEachMember) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("good.txt", "good data"), stored_member("bad.txt", "bad data")};
    // Flipping the lowest bit of the recorded CRC leaves the data and its sizes intact, so the
    // checksum comparison is what has to catch the damage.
    plan.members[1].crc32 ^= 1;
    write_zip(dir / "damaged.zip", plan);
    // Naming good.txt alone succeeds although the archive also holds the damaged member, so a
    // member that was not selected does not spoil the result. The output is the bare data, with no
    // summary mixed in.
    auto result = cli({"extract", "-O", (dir / "damaged.zip").string(), "good.txt"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "good data");
    EXPECT_EQ(result.err, "");
    result = cli({"extract", "-O", (dir / "damaged.zip").string()});
    EXPECT_EQ(result.code, 1);
    // rfind with position 0 is a starts-with test. Only the beginning is fixed, because the data
    // of the damaged member may follow it.
    EXPECT_EQ(result.out.rfind("good data", 0), 0u) << result.out;
    EXPECT_EQ(lines_of(result.err).back().rfind((dir / "damaged.zip").string() + ": Extraction failed", 0), 0u)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "damaged"));  // no folder made
    // Both options claim stdout, one for the data and one for the JSON object, so together they
    // are a usage error with code 2.
    result = cli({"extract", "-O", "--json", (dir / "damaged.zip").string()});
    EXPECT_EQ(result.code, 2);
}

// Help reads as the manual does: every option of the command, and none of a parser's
// type names or defaults.
TEST(CliOptions, HelpNamesEveryOptionInPlainWords) {
    const struct {
        std::string command;
        std::vector<std::string> options;
    } cases[] = {
        {"list", {"-l, --long", "-q, --quiet", "--json"}},
        {"extract", {"--reclaim", "--include GLOB", "--exclude GLOB", "-q, --quiet", "--json", "DEST", "MEMBER"}},
        {"test", {"--include GLOB", "--exclude GLOB", "-q, --quiet", "--json"}},
        {"create", {"-0 ... -9, --level N", "--exclude GLOB", "-q, --quiet", "--json"}},
        {"self-test", {"DIR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const std::string help : {"--help", "-h"}) {
            const auto result = cli({c.command, help});
            EXPECT_EQ(result.code, 0);
            EXPECT_EQ(result.out.rfind("Usage: quarn-cli " + c.command, 0), 0u) << result.out;
            for (const std::string& option : c.options)
                EXPECT_NE(result.out.find(option), std::string::npos) << option << "\n" << result.out;
            // The search is case-sensitive and covers the whole help text, so a new description
            // containing one of these words in capitals would fail here too.
            for (const std::string artefact : {"TEXT", "REQUIRED", "INT", "[0 - 9]", "=6"})
                EXPECT_EQ(result.out.find(artefact), std::string::npos) << artefact << "\n" << result.out;
        }
    }
    const auto top = cli({"--help"});
    EXPECT_EQ(top.code, 0);
    // The two spaces before and the one after match a command at the start of its row in the list,
    // not the same word inside a sentence.
    for (const std::string command : {"list", "extract", "test", "create", "self-test"})
        EXPECT_NE(top.out.find("  " + command + " "), std::string::npos) << command;
}

// With --json a failure is one object on stdout, the chain on stderr, exit code 1.
TEST(CliOptions, JsonErrors) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha")};
    write_zip(dir / "x.zip", plan);
    // This run must succeed, because it puts a.txt into out. The extract case below relies on that
    // file being in the way, and the create case uses the same folder as a source that exists.
    ASSERT_EQ(cli({"extract", (dir / "x.zip").string(), (dir / "out").string()}).code, 0);
    const struct {
        std::vector<std::string> arguments;
        // The parts of the error from the outermost to the innermost. Joined with ": " they must
        // give both the error field and the last line of stderr.
        std::vector<std::string> messages;
    } cases[] = {
        {{"list", "--json", (dir / "absent.zip").string()},
         {(dir / "absent.zip").string(), system_text(SystemText::FileNotFound)}},
        {{"extract", "--json", (dir / "x.zip").string(), (dir / "out").string()},
         {"A destination file already exists. Choose an empty folder: " +
          (dir / "out" / "a.txt").string()}},
        {{"create", "--json", (dir / "x.zip").string(), (dir / "out").string()},
         {(dir / "x.zip").string(), "The destination archive already exists. Choose a new filename."}},
        {{"test", "--json", "--include", "nothing", (dir / "x.zip").string()},
         {(dir / "x.zip").string(), "No entry matches the selection"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const auto result = cli(c.arguments);
        EXPECT_EQ(result.code, 1);
        const Json error = Json::parse(result.out);
        std::string chain;
        for (const std::string& message : c.messages)
            chain += (chain.empty() ? "" : ": ") + message;
        EXPECT_EQ(error, (Json{{"schema", 1}, {"error", chain}, {"messages", c.messages}}));
        EXPECT_EQ(lines_of(result.err).back(), chain);
    }
}

// Every error names the file it concerns, outermost: the archive, the destination or
// the source the system refused, in the user's words where the user named it.
TEST(CliOptions, ErrorsNameTheirFile) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha")};
    write_zip(dir / "x.zip", plan);
    // A plain file where a folder would be needed: extracting to file/out cannot create its
    // parent.
    write_file(dir / "file", "not a folder");
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "b.txt", "beta");
    // 300 characters exceed the 255 bytes that common file systems allow for one name, so the
    // system refuses the destination. The wording of that refusal is left open in the table, and
    // only the leading path is checked.
    const std::string too_long(300, 'n');
    const struct {
        std::vector<std::string> arguments;
        std::string path;
        std::string system;  // the system's text ends the chain; empty: the product's own
    } cases[] = {
        {{"list", (dir / "nosuch.zip").string()}, (dir / "nosuch.zip").string(),
         system_text(SystemText::FileNotFound)},
        {{"test", (dir / "nosuch.zip").string()}, (dir / "nosuch.zip").string(),
         system_text(SystemText::FileNotFound)},
        {{"extract", (dir / "nosuch.zip").string(), (dir / "out").string()},
         (dir / "nosuch.zip").string(), system_text(SystemText::FileNotFound)},
        {{"create", (dir / "new.zip").string(), (dir / "src").string(), (dir / "nosuch").string()},
         (dir / "nosuch").string(), system_text(SystemText::FileNotFound)},
        // The product's message names the file in the way; the archive leads the chain.
        {{"extract", (dir / "x.zip").string(), (dir / "file" / "out").string()},
         (dir / "x.zip").string(), "A file blocks destination path: " + (dir / "file").string()},
        {{"extract", (dir / "x.zip").string(), (dir / too_long).string()},
         (dir / too_long).string(), ""},
        {{"create", (dir / "x.zip").string(), (dir / "src").string()}, (dir / "x.zip").string(),
         "The destination archive already exists. Choose a new filename."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const auto result = cli(c.arguments);
        EXPECT_EQ(result.code, 1);
        const std::string line = lines_of(result.err).back();
        EXPECT_EQ(line.rfind(c.path + ": ", 0), 0u) << line << "\nnot naming " << c.path;
        if (!c.system.empty()) {
            EXPECT_GE(line.size(), c.system.size());
            // The end of the line is compared with the expected text. Without std::min a line
            // shorter than that text would wrap the unsigned subtraction to a huge position, and
            // substr would throw instead of letting the check above report the length.
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.system.size())), c.system)
                << line;
        }
    }
}

TEST(CliOptions, CountsAgreeWithTheirNumber) {
    const TempDir dir;
    // Between them the rows cover one, none and several for files, and the same for folders. Zero
    // takes the plural, as in "0 files".
    const struct {
        std::vector<ZipMember> members;
        std::string contents;
        std::string extracted;
    } cases[] = {
        {{stored_member("a.txt", "a")}, "Contents: 1 file, 0 folders, largest file 1 B",
         "Extracted 1 file (1 B)"},
        {{directory_member("d/"), stored_member("d/a", "a"), stored_member("d/b", "b")},
         "Contents: 2 files, 1 folder, largest file 1 B", "Extracted 2 files (2 B)"},
        {{directory_member("d/"), directory_member("e/")},
         "Contents: 0 files, 2 folders, largest file 0 B", "Extracted 0 files (0 B)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        ZipPlan plan;
        plan.members = c.members;
        // The counter names the archive and its destination, 1.zip going to folder 1, so each case
        // extracts into a folder of its own. Leftover files from an earlier case would make the
        // extraction fail.
        const fs::path zip = dir / (std::to_string(++n) + ".zip");
        write_zip(zip, plan);
        const auto listed = cli({"list", zip.string()});
        EXPECT_EQ(lines_of(listed.out).at(3), c.contents);
        const auto extracted = cli({"extract", zip.string(), (dir / std::to_string(n)).string()});
        EXPECT_EQ(extracted.out.rfind(c.extracted, 0), 0u) << extracted.out;
        const auto tested = cli({"test", zip.string()});
        // substr(10) drops "Extracted " with its space, so "Extracted 1 file (1 B)" becomes
        // "Tested 1 file (1 B)". Both commands must report the same totals.
        EXPECT_EQ(tested.out.rfind("Tested " + c.extracted.substr(10), 0), 0u) << tested.out;
    }
}

// Right-aligns: pad("5", 3) gives two spaces and the 5. Sizes are unsigned, so the width is
// compared before subtracting, and a text that is already too wide is returned whole, not cut.
std::string pad(const std::string& text, std::size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// One row of the long listing: right-aligned figures, left-aligned method and date.
std::string fmt_row(std::uint64_t size, std::uint64_t packed, const std::string& saved,
                    const std::string& method, const std::string& modified, std::uint32_t crc,
                    const std::string& name) {
    // Eight hexadecimal digits and the terminating zero.
    char crc_text[9];
    std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
    const auto left = [](const std::string& text, std::size_t width) {
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    // The widths and the two-space gaps add up to 76 columns, so the name starts in column 77.
    // Being last and not padded, it can have any length.
    return pad(std::to_string(size), 14) + "  " + pad(std::to_string(packed), 14) + "  " +
           pad(saved, 5) + "  " + left(method, 7) + "  " + left(modified, 16) + "  " +
           crc_text + "  " + name;
}

TEST(CliOptions, LongListing) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {directory_member("docs/"), stored_member("docs/a.txt", "alpha"),
                    deflated_member("b.txt", std::string(10'000, 'b'))};
    // DOS date format: years since 1980 from bit 9 up, the month in bits 5 to 8, the day in bits 0
    // to 4. Here 44, 2 and 29 give 22621, which is 29 February 2024, a leap day.
    plan.members[1].mod_date = static_cast<std::uint16_t>((2024 - 1980) << 9 | 2 << 5 | 29);
    // DOS time format: hours from bit 11, minutes from bit 5, and seconds in the low five bits,
    // left at zero here. 13:45 becomes 26624 + 1440 = 28064.
    plan.members[1].mod_time = static_cast<std::uint16_t>(13 << 11 | 45 << 5);
    write_zip(dir / "x.zip", plan);
    // The packed size is computed, not written out, because it depends on the compressor in use.
    const auto packed = deflate_raw(std::string(10'000, 'b')).size();
    const auto result = cli({"list", "-l", (dir / "x.zip").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    const auto lines = lines_of(result.out);
    // Six lines of summary, the headings, three entries and the totals make eleven. This has to be
    // an ASSERT, since the lines are indexed without a bounds check from here on.
    ASSERT_EQ(lines.size(), 11u) << result.out;
    EXPECT_EQ(lines[6],
              "          Size          Packed  Saved  Method   Modified          CRC-32    Name");
    // Members that set no date show the earliest one the DOS format can hold. A folder has no
    // bytes to save, hence "-" and not 0%.
    EXPECT_EQ(lines[7],
              "             0               0      -  Stored   1980-01-01 00:00  00000000  docs/");
    EXPECT_EQ(lines[8], fmt_row(5, 5, "0%", "Stored", "2024-02-29 13:45",
                                crc32_of(to_bytes("alpha")), "docs/a.txt"));
    // Adding 0.5 before the cut to int rounds to the nearest percent: 120 packed bytes of 10,000
    // would save 98.8, which becomes 99.3 and then 99%.
    const auto saved = std::to_string(static_cast<int>(
        100.0 * (1.0 - static_cast<double>(packed) / 10'000.0) + 0.5)) + "%";
    EXPECT_EQ(lines[9], fmt_row(10'000, packed, saved, "Deflate", "1980-01-01 00:00",
                                crc32_of(to_bytes(std::string(10'000, 'b'))), "b.txt"));
    // The sizes add up as 0 + 5 + 10,000, and the stored 5 bytes are added to the packed size.
    // Thirty characters are the two 14-wide columns and the gap between them.
    EXPECT_EQ(lines[10].substr(0, 30), "         10005  " + pad(std::to_string(packed + 5), 14));
    EXPECT_NE(lines[10].find("3 entries"), std::string::npos);
    // The default listing stays as it was.
    EXPECT_EQ(lines_of(cli({"list", (dir / "x.zip").string()}).out).at(6),
              "      Size      Packed  Name");
}

TEST(CliOptions, SelectionLevelAndQuiet) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "cache");
    write_file(dir / "src" / "a.txt", std::string(50'000, 'a'));
    write_file(dir / "src" / "b.tmp", "temporary");
    write_file(dir / "src" / "cache" / "c.bin", "cached");
    // Excluding src/cache drops the folder together with the file in it. What remains is src/ and
    // src/a.txt, which gives the ten lines counted below and puts a.txt at index 8, after the
    // headings and the folder.
    auto result = cli({"create", "-q", "--level", "0", "--exclude", "**/*.tmp", "--exclude",
                       "src/cache", "-C", dir.path().string(), (dir / "stored.zip").string(), "src"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "");  // quiet: no summary
    EXPECT_EQ(result.err, "");
    result = cli({"list", "--long", (dir / "stored.zip").string()});
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 10u) << result.out;
    EXPECT_NE(lines[8].find("Stored"), std::string::npos) << lines[8];
    EXPECT_NE(lines[8].find("src/a.txt"), std::string::npos) << lines[8];

    result = cli({"create", "--level", "9", "-C", dir.path().string(), (dir / "packed.zip").string(), "src"});
    ASSERT_EQ(result.code, 0) << result.err;
    // a.txt alone holds 50,000 bytes, so an archive that ignored the level and stored it could not
    // come near this limit.
    EXPECT_LT(fs::file_size(dir / "packed.zip"), 2'000u);

    // Several --include patterns add up: a member is taken when one of them matches. Naming a
    // folder selects what is inside it, so c.bin and b.tmp are the two files extracted and a.txt
    // stays out.
    result = cli({"extract", "--include", "src/cache", "--include", "**/*.tmp",
                  (dir / "packed.zip").string(), (dir / "out").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Extracted 2 files", 0), 0u) << result.out;
    EXPECT_TRUE(fs::exists(dir / "out" / "src" / "b.tmp"));
    EXPECT_TRUE(fs::exists(dir / "out" / "src" / "cache" / "c.bin"));
    EXPECT_FALSE(fs::exists(dir / "out" / "src" / "a.txt"));

    result = cli({"test", "--json", "--exclude", "src/cache", (dir / "packed.zip").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    const Json outcome = Json::parse(result.out);
    // a.txt and b.tmp are left once the cache folder is excluded. The destination is null because
    // test writes no files.
    EXPECT_EQ(outcome["files"], 2);
    EXPECT_EQ(outcome["destination"], nullptr);
}

TEST(CliOptions, SelfTestPrintsItsVerdictAndReport) {
    const TempDir dir;
    const auto result = cli({"self-test", (dir / "check").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "Self-test passed. Report: " + (dir / "check" / "result.json").string() + "\n");
    // The same folder again, now filled by the first run. The second run must refuse it, and its
    // output must not point at the report already lying there.
    const auto again = cli({"self-test", (dir / "check").string()});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "Self-test failed.\n");  // the report there is an older run's
    EXPECT_EQ(again.err, (dir / "check").string() + ": Self-test needs a new directory\n");
}

#ifndef _WIN32

// SIGTERM stops at the next safe point like SIGINT, and says so with 143.
TEST(CliOptions, SigtermStopsSafelyWith143) {
    const TempDir dir;
    const fs::path zip = big_zip(dir.path(), "big.bin");
    const fs::path out = dir / "out";
    // The output of the child goes to a folder of its own, apart from the files being extracted.
    const TempDir capture;
    Child child({kCli, "extract", "--json", zip.string(), out.string()}, capture.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the big member appears, so the signal arrives while it is being written. The
    // short sleep keeps the gap between its creation and the signal small. The steady clock keeps
    // the 60-second limit independent of changes to the system time.
    while (!fs::exists(out / "big.bin") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(fs::exists(out / "big.bin"));
    child.send(SIGTERM);
    const ChildExit exit = child.wait();
    // Signal 0 means that the process ended by itself after cleaning up and was not killed. 143 is
    // 128 + 15, the shell convention for SIGTERM.
    EXPECT_EQ(exit.signal, 0);
    EXPECT_EQ(exit.code, 143) << exit.err;
    EXPECT_EQ(Json::parse(exit.out)["status"], "cancelled");
    // The member that was cut short is removed, while first.txt, finished before the signal, stays
    // whole.
    EXPECT_FALSE(fs::exists(out / "big.bin"));
    EXPECT_EQ(read_file(out / "first.txt"), "first");
}

// The columns each drawing of the progress line takes, in order.
std::vector<std::string> drawings(const std::string& output) {
    std::vector<std::string> drawn;
    // Return to the first column, then erase to the end of the line. The progress line starts each
    // drawing with this sequence, so it serves as the separator.
    const std::string clear = "\r\x1b[K";
    // The body moves at to the next separator, so the loop has no step of its own. Text before the
    // first separator is dropped, and the last piece runs to the end of the output:
    // "\r\x1b[Kab\r\x1b[Kcd" gives "ab" and "cd".
    for (std::size_t at = output.find(clear); at != std::string::npos;) {
        const std::size_t start = at + clear.size();
        at = output.find(clear, start);
        drawn.push_back(output.substr(start, at == std::string::npos ? std::string::npos
                                                                       : at - start));
    }
    return drawn;
}

// On a pseudo-terminal 40 columns wide, a 107-character name of wide characters is cut
// so the line never wraps, at a character boundary; after the terminal grows (SIGWINCH)
// the line uses the new width.
TEST(CliOptions, ProgressLineFitsTheTerminalWidth) {
    if (!have_program("script") || !have_program("stty")) GTEST_SKIP() << "script(1) is missing";
    const TempDir dir;
    std::string name = "folder/";
    // About 160 columns in 240 bytes: the longest a file name may be is 255 bytes.
    while (engine::text_columns(name) < 150)
        name += "\u65e5\u672c\u8a9e\u306e\u540d\u524d-";
    name += ".bin";
    const fs::path zip = big_zip(dir.path(), name);
    // Extraction runs in the background so that the shell can resize the terminal under it. Each
    // sleep leaves time for drawings at one width, and wait holds back the exit= marker until the
    // program has ended.
    const std::string command =
        "stty cols 40; " + shell_quote(kCli) + " extract " + shell_quote(zip.string()) + " " +
        shell_quote((dir / "out").string()) +
        " & pid=$!; sleep 0.4; stty cols 100; kill -WINCH $pid; sleep 0.4; kill -INT $pid; "
        "wait $pid; echo exit=$?";
    // script runs the command on a pseudo-terminal, without which there would be no width to fit.
    // The command is quoted a second time because two shells parse it, the outer one and the one
    // that script starts.
    const auto result =
        run_command("script -qec " + shell_quote(command) + " /dev/null </dev/null 2>&1");
    ASSERT_NE(result.output.find("exit="), std::string::npos) << result.output;
    const auto drawn = drawings(result.output);
    ASSERT_GE(drawn.size(), 4u) << result.output;
    std::size_t narrow = 0;
    std::size_t wide = 0;
    // Taken by value because the line is trimmed below. The last drawing may carry whatever was
    // printed after it, which the cut at the line feed removes.
    for (std::string line : drawn) {
        if (line.find("Stopped") != std::string::npos) continue;  // the outcome after the last
        line = line.substr(0, line.find('\n'));
        EXPECT_TRUE(engine::shows_as_stored(line)) << line;  // whole UTF-8 sequences only
        const std::size_t columns = engine::text_columns(line);
        // One column less than the terminal, 99 of 100 and 39 of 40, since filling the last column
        // can make a terminal wrap.
        EXPECT_LE(columns, 99u) << line;
        EXPECT_NE(line.find("%"), std::string::npos) << line;
        EXPECT_NE(line.find(" of 2 entries"), std::string::npos) << line;
        // The second entry is the one with the long name, which fits neither width, so its line
        // must end in dots.
        if (line.find("2 of 2 entries") != std::string::npos) {
            EXPECT_EQ(line.substr(line.size() - 3), "...") << line;  // the name was cut
        }
        (columns <= 39 ? narrow : wide) += 1;
        // A line is either narrow or makes real use of the new width. Something like 60 columns
        // would mean that the resize was noticed but not used. The slack up to 99 leaves room for
        // a wide character that no longer fits.
        if (columns > 39) {
            EXPECT_GT(columns, 90u) << line;
        }
    }
    EXPECT_GT(narrow, 0u) << result.output;
    EXPECT_GT(wide, 0u) << result.output;
    // Nothing drawn with -q, even on a terminal.
    const std::string quiet = shell_quote(kCli) + " extract -q " + shell_quote(zip.string()) +
                              " " + shell_quote((dir / "quiet").string()) +
                              " & pid=$!; sleep 0.5; kill -INT $pid; wait $pid";
    const auto silent =
        run_command("script -qec " + shell_quote(quiet) + " /dev/null </dev/null 2>&1");
    EXPECT_EQ(silent.output, "") << silent.output;
}
#endif

}  // namespace
}  // namespace quarn::testing
