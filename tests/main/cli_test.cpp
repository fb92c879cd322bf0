// quarn-cli run as a separate program, as a user or a script would run it.
#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/cli_runner.hpp"
#include "support/child_process.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string last_line(const std::string& text) {
    const auto lines = lines_of(text);
    return lines.empty() ? std::string() : lines.back();
}

// The command goes to the shell as it is, so callers quote what needs it. A nonzero exit status is
// recorded as a failure without stopping the test, and stderr is merged into the returned text.
std::string sh(const fs::path& folder, const std::string& command) {
    // Names such as "Übersicht" must come out of the peers as their own bytes to equal those in
    // quarn-cli's JSON; in the plain C locale a listing may escape them.
    const auto result = run_command("cd " + shell_quote(folder.string()) + " && LC_ALL=C.UTF-8 " +
                                    command + " 2>&1");
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

// Relative path -> content ("<folder>" for a folder), '/' separators on every system.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // A sorted map, so two trees compare equal whatever order the file system lists them in. An
    // empty folder still has an entry, and an empty file maps to "", which keeps it apart from a
    // folder.
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root))
        tree[item.path().lexically_relative(root).generic_string()] =
            item.is_directory() ? "<folder>" : read_file(item.path());
    return tree;
}

// Six files of 8, 150,000, 0, 5, 5 and 5 bytes, 150,023 in all: "café" is 5 bytes because é takes
// two in UTF-8. With `root` itself there are six folders, so an archive of the tree has 12
// entries. The tests below rely on these numbers.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "docs" / "deep" / "deeper");
    fs::create_directories(root / "empty folder");
    fs::create_directories(root / "\u00dcbersicht");
    write_file(root / "docs" / "readme.txt", "read me\n");
    write_file(root / "docs" / "deep" / "deeper" / "data.bin", std::string(150'000, '\x07'));
    write_file(root / "docs" / "empty.txt", "");
    write_file(root / "\u00dcbersicht" / "caf\u00e9 \u65e5\u672c.txt", "caf\u00e9");
    // The two initials tell byte order from alphabetical order: 'B' is 0x42 and 'a' is 0x61. The
    // refused second extraction in CreateTestExtractRoundTrip expects B.txt to be the file it
    // names.
    write_file(root / "B.txt", "upper");
    write_file(root / "a.txt", "lower");
}

// Called with the folder and then the ZIP's name. Sorting `dirs` in place sets the order in which
// os.walk descends, and writing `root + '/'` gives each folder its own entry, so the empty one is
// kept as well.
constexpr const char* kPythonZip = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk(sys.argv[1]):
        dirs.sort()
        z.write(root, root + '/')
        for name in sorted(files):
            z.write(os.path.join(root, name))
)";

TEST(Cli, HelpVersionAndUsageErrors) {
    auto result = cli({"--help"});
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.out.find("extract"), std::string::npos);
    result = cli({"--version"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "quarn-cli 1.0.0\n");
    result = cli({"extract", "--help"});
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.out.find("--reclaim"), std::string::npos);

    // Usage errors exit with 2, apart from the 1 of a job that failed, and leave stdout empty. The
    // first list spells out its type because the range-for deduces it from there; plain braces do
    // for the rest.
    for (const std::vector<std::string>& usage : {std::vector<std::string>{},
                                                  {"unpack", "a.zip"},
                                                  {"list"},
                                                  {"extract"},
                                                  {"list", "--bogus", "a.zip"},
                                                  {"create", "out.zip"},
                                                  {"test", "a.zip", "b.zip"}}) {
        std::string joined;
        for (const std::string& arg : usage)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        result = cli(usage);
        EXPECT_EQ(result.code, 2);
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_FALSE(result.err.empty());
    }
}

// The catalogue lists what peer tools list, in the same order.
TEST(Cli, ListMatchesPeerListings) {
    QUARN_REQUIRE_PEERS();
    const TempDir dir;
    make_tree(dir / "tree");
    sh(dir.path(), "python3 -c " + shell_quote(kPythonZip) + " tree py.zip");
    sh(dir.path(), "tar -czf gnu.tar.gz tree");
    const struct {
        std::string archive;
        std::string peer;
        std::string format;
    } cases[] = {{"py.zip", "unzip -Z1 py.zip", "ZIP"},
                 {"gnu.tar.gz", "tar -tzf gnu.tar.gz", "TAR.GZ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto result = cli({"list", "--json", (dir / c.archive).string()});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // parse throws on anything but one complete JSON value, so stray text on stdout fails the
        // test here.
        const Json summary = Json::parse(result.out);
        std::vector<std::string> names;
        for (const Json& entry : summary["entries"])
            names.push_back(entry["name"]);
        // Vectors compare in order, so the entries must follow the archive's own order, whether
        // Python sorted them or tar took them as it met them. The count of 12 then shows that two
        // empty lists did not merely agree.
        EXPECT_EQ(names, lines_of(sh(dir.path(), c.peer)));
        EXPECT_EQ(names.size(), 12u);
        EXPECT_EQ(summary["format"], c.format);
        EXPECT_EQ(summary["path"], (dir / c.archive).string());
        EXPECT_EQ(summary["display_name"], c.archive);
        EXPECT_EQ(summary["file_count"], 6);
        EXPECT_EQ(summary["folder_count"], 6);
        EXPECT_EQ(summary["unpacked_size"], 8 + 150'000 + 5 + 5 + 5);
        EXPECT_EQ(summary["largest_entry"], 150'000);
        EXPECT_EQ(summary["archive_size"], fs::file_size(dir / c.archive));
        EXPECT_EQ(summary["reclaim_compatible"], c.format == "ZIP");
        EXPECT_EQ(summary["schema"], 1);
        EXPECT_EQ(summary["recovery_pending"], false);
    }
}

TEST(Cli, ListTextAndFailures) {
    const TempDir dir;
    ZipPlan plan;
    // 2,048 bytes print as 2.0 KB, so a KB is 1,024 bytes here, and both size columns agree
    // because the members are stored without compression.
    plan.members = {directory_member("docs/"), stored_member("docs/a.txt", "alpha"),
                    stored_member("b.bin", std::string(2048, 'b'))};
    write_zip(dir / "x.zip", plan);
    auto result = cli({"list", (dir / "x.zip").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 10u) << result.out;
    EXPECT_EQ(lines[0], "Archive:  " + (dir / "x.zip").string());
    EXPECT_EQ(lines[1], "Format:   ZIP");
    EXPECT_EQ(lines[3], "Contents: 2 files, 1 folder, largest file 2.0 KB");
    EXPECT_EQ(lines[4], "Reclaim:  available");
    EXPECT_EQ(lines[7], "         -           -  docs/");
    EXPECT_EQ(lines[8], "       5 B         5 B  docs/a.txt");
    EXPECT_EQ(lines[9], "    2.0 KB      2.0 KB  b.bin");

    // Ten bytes are enough for a refusal that names the format. The message runs from general to
    // specific: the archive's path, the kind of failure, then the reason.
    write_file(dir / "x.tbz", "BZh91AY&SY");
    result = cli({"list", (dir / "x.tbz").string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(last_line(result.err),
              (dir / "x.tbz").string() +
                  ": Unsupported or damaged archive. Choose a ZIP or TAR archive.: BZIP2 and XZ "
                  "archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.");
    result = cli({"list", (dir / "absent.zip").string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(last_line(result.err),
              (dir / "absent.zip").string() + ": " +
                  quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
}

// Create with quarn-cli, then extract with unzip and with quarn-cli: both give the tree
// back. Nothing is drawn on stderr when it is not a terminal.
TEST(Cli, CreateTestExtractRoundTrip) {
    const TempDir dir;
    make_tree(dir / "src" / "tree");
    // -C makes "tree" relative to src, so the names start with "tree/" and extracting gives back
    // the contents of src, not of src/tree. That is why the comparisons below take src as the
    // root.
    auto result =
        cli({"create", "--json", "-C", (dir / "src").string(), (dir / "made.zip").string(), "tree"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Json outcome = Json::parse(result.out);
    EXPECT_EQ(outcome["status"], "completed");
    EXPECT_EQ(outcome["created_archive"], (dir / "made.zip").string());
    EXPECT_EQ(outcome["destination"], (dir / "made.zip").string());
    EXPECT_EQ(outcome["files"], 6);
    EXPECT_EQ(outcome["bytes"], 150'023);
    EXPECT_EQ(outcome["archive_size"], fs::file_size(dir / "made.zip"));

    result = cli({"test", "--json", (dir / "made.zip").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    outcome = Json::parse(result.out);
    EXPECT_EQ(outcome["status"], "completed");
    EXPECT_EQ(outcome["files"], 6);
    EXPECT_EQ(outcome["bytes"], 150'023);
    // Testing writes nothing, so there is no destination to report: null, not an empty string.
    EXPECT_EQ(outcome["destination"], nullptr);

    // Only this cross-check needs the peer tools; the rest of the round trip runs without them.
    // diff -r exits with 1 on a difference, which sh reports as a failure.
    if (peers_available()) {
        sh(dir.path(), "unzip -q made.zip -d by-unzip");
        sh(dir.path(), "diff -r src by-unzip");
    }

    result = cli({"extract", (dir / "made.zip").string(), (dir / "by-quarn").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // rfind from position 0 matches only at the start, because the line goes on with the elapsed
    // time, which varies. 150,023 / 1,024 gives the 146.5 KB.
    EXPECT_EQ(
        result.out.rfind("Extracted 6 files (146.5 KB) into " + (dir / "by-quarn").string(), 0), 0u)
        << result.out;
    EXPECT_EQ(tree_of(dir / "by-quarn"), tree_of(dir / "src"));

    // A second extraction into the same folder fails before writing anything.
    result = cli({"extract", "--json", (dir / "made.zip").string(), (dir / "by-quarn").string()});
    EXPECT_EQ(result.code, 1);
    // With --json a failure goes to both streams: as `error` in the outcome on stdout and as the
    // last line of stderr. The text ends with the path of the file in the way.
    const std::string refused = "A destination file already exists. Choose an empty folder: " +
                                (dir / "by-quarn" / "tree/B.txt").string();
    EXPECT_EQ(Json::parse(result.out)["error"], refused);
    EXPECT_EQ(last_line(result.err), refused);
    result = cli({"create", (dir / "made.zip").string(), (dir / "src").string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(last_line(result.err), (dir / "made.zip").string() +
                                         ": The destination archive already exists. Choose a "
                                         "new filename.");
}

// The names of a created ZIP, in order.
std::vector<std::string> names_in(const fs::path& zip) {
    const auto listed = cli({"list", "--json", zip.string()});
    EXPECT_EQ(listed.code, 0) << listed.err;
    const Json summary = Json::parse(listed.out);
    std::vector<std::string> names;
    for (const Json& entry : summary["entries"])
        names.push_back(entry["name"]);
    return names;
}

// In the current folder for the length of a scope.
class InFolder {
public:
    // The current folder belongs to the whole process and a child inherits it, so relative
    // arguments resolve against it. m_old is set before the body changes the folder, and the
    // destructor puts it back even when an ASSERT returns early.
    explicit InFolder(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// create keeps the paths it is given, as zip and bsdtar do; -C reads them from another
// folder; the root of an absolute path and leading "../" are left out, with a note.
TEST(Cli, CreateKeepsThePathsItIsGiven) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "docs");
    fs::create_directories(dir / "c1");
    fs::create_directories(dir / "c2");
    write_file(dir / "src" / "docs" / "GPL-3.txt", "licence");
    write_file(dir / "c1" / "readme", "one");
    write_file(dir / "c2" / "readme", "two");
    const std::string absolute_c1 = (dir / "c1").string();
    const std::string absolute_names = fs::path(absolute_c1).relative_path().generic_string();
    // The first argument is the ZIP, relative to `cwd`, and an empty note means no second run. "."
    // adds no entry for itself, c1/readme and c2/readme stay apart by their folders, and -C
    // changes where the inputs are read but not where cdir.zip is written.
    const struct {
        std::string cwd;  // relative to dir
        std::vector<std::string> arguments;
        std::vector<std::string> names;
        std::string note;
    } cases[] = {
        {".", {"rel.zip", "src/docs/GPL-3.txt"}, {"src/docs/GPL-3.txt"}, ""},
        {".", {"dot.zip", "./src/docs"}, {"src/docs/", "src/docs/GPL-3.txt"}, ""},
        {"src", {"../d3.zip", "."}, {"docs/", "docs/GPL-3.txt"}, ""},
        {".", {"col.zip", "c1/readme", "c2/readme"}, {"c1/readme", "c2/readme"}, ""},
        {".", {"cdir.zip", "-C", "src", "docs"}, {"docs/", "docs/GPL-3.txt"}, ""},
        {"src/docs", {"../../up.zip", "../docs/GPL-3.txt"}, {"docs/GPL-3.txt"},
         "Removing leading '../' from names in the ZIP"},
        {".", {"abs.zip", absolute_c1}, {absolute_names + "/", absolute_names + "/readme"},
         "Removing leading '" + fs::path(absolute_c1).root_path().string() + "' from names in the ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> arguments = {"create", "-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildExit result;
        {
            const InFolder in(dir / c.cwd);
            result = cli(arguments);
        }
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "");  // -q: no note either
        EXPECT_EQ(names_in(dir / c.cwd / c.arguments[0]), c.names);
        if (c.note.empty()) continue;
        // Without -q the note says what was left out.
        fs::remove(dir / c.cwd / c.arguments[0]);
        // Takes out the -q at index 1, just after "create"; the way the list is built above fixes
        // that index.
        arguments.erase(arguments.begin() + 1);
        const InFolder in(dir / c.cwd);
        result = cli(arguments);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(lines_of(result.err).at(0), c.note);
    }
}

// extract without DEST: a new folder beside the archive, named after it; members named
// after DEST: only those.
TEST(Cli, ExtractDefaultsAndNamedMembers) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("docs/a.txt", "a"), stored_member("docs/b.txt", "b"),
                    stored_member("c.txt", "c")};
    write_zip(dir / "photos.zip", plan);
    // The same command three times: each run finds the folders of the earlier ones taken and moves
    // on to the next number, so the second run writes into "photos (2)".
    for (const std::string folder : {"photos", "photos (2)", "photos (3)"}) {
        const auto result = cli({"extract", "-q", (dir / "photos.zip").string()});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(read_file(dir / folder / "c.txt"), "c");
    }
    auto result = cli({"extract", "-q", (dir / "photos.zip").string(), (dir / "some").string(),
                       "docs/a.txt", "c.txt"});
    ASSERT_EQ(result.code, 0) << result.err;
    // docs/b.txt must be absent, and docs appears although the archive has no entry for it, as the
    // parent of docs/a.txt. The extra parentheses keep the commas inside the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(tree_of(dir / "some"),
              (std::map<std::string, std::string>{{"docs", "<folder>"}, {"docs/a.txt", "a"}, {"c.txt", "c"}}));
    // A member's name is exact: "a.txt" is not "docs/a.txt".
    result = cli({"extract", "-q", (dir / "photos.zip").string(), (dir / "none").string(), "a.txt"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(last_line(result.err), (dir / "photos.zip").string() + ": No entry matches the selection");
}

// The window program prints its help and version without a display and never opens a
// window for them (no DISPLAY: a window would fail).
TEST(Cli, WindowProgramHelpAndVersionNeedNoDisplay) {
    const std::string quarn = std::string(QUARN_BINARY_DIR) + "/quarn";
    if (!fs::exists(quarn)) GTEST_SKIP() << "built without the window";
    for (const auto& [flag, start] : std::vector<std::pair<std::string, std::string>>{
             {"--help", "Usage: quarn [ARCHIVE]\n"}, {"-h", "Usage: quarn [ARCHIVE]\n"},
             {"--version", "quarn 1.0.0\n"}, {"-V", "quarn 1.0.0\n"}}) {
        SCOPED_TRACE(flag);
        // The shell drops both display variables for this one command and discards stderr, so the
        // text is shown to come from stdout. Only its start is compared, so the help may go on
        // after its usage line.
        const auto result = run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + shell_quote(quarn) + " " +
                                        flag + " 2>/dev/null");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output.rfind(start, 0), 0u) << result.output;
    }
}

// On a terminal the job draws one progress line on stderr and clears it before the
// outcome is printed (script(1) provides the terminal).
TEST(Cli, ProgressLineOnlyOnATerminal) {
    if (!have_program("script")) GTEST_SKIP() << "script(1) is not installed";
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("big.bin", std::string(3'000'000, 'x'))};
    write_zip(dir / "big.zip", plan);
    // Quoted twice: here for the shell that script starts, and again as a whole for the shell that
    // starts script.
    const std::string command = shell_quote(kCli) + " extract " +
                                shell_quote((dir / "big.zip").string()) + " " +
                                shell_quote((dir / "out").string());
    // -e passes on the exit status of quarn-cli, -q leaves out script's own messages, and
    // /dev/null takes the recording. stdin comes from /dev/null so the run does not depend on the
    // terminal the tests were started from.
    const auto result =
        run_command("script -qec " + shell_quote(command) + " /dev/null </dev/null 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    // Carriage return, then the terminal's erase to the end of the line, four bytes in all.
    const std::string drawn = "\r\x1b[K";
    const std::size_t first = result.output.find(drawn);
    ASSERT_NE(first, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("%", first), std::string::npos);
    EXPECT_NE(result.output.find("1 of 1 entries", first), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("big.bin", first), std::string::npos) << result.output;
    // The last drawing is cleared before the outcome line.
    const std::size_t outcome = result.output.find("Extracted 1 file (");
    ASSERT_NE(outcome, std::string::npos);
    // The last clearing must end exactly where the outcome starts: with the outcome at 200 it has
    // to be at 196. Anything drawn between them would make the two positions differ.
    EXPECT_EQ(result.output.rfind(drawn, outcome) + drawn.size(), outcome) << result.output;

    // Not a terminal: nothing is drawn.
    const auto quiet = cli({"extract", (dir / "big.zip").string(), (dir / "out2").string()});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
}

// SIGINT mid-file: the job stops at its next chunk, removes the file in progress, reports
// a cancelled outcome and exits 130; a second SIGINT does not end the process early.
TEST(Cli, InterruptedExtractionIsCancelled) {
#ifdef _WIN32
    GTEST_SKIP() << "no Ctrl+C can be sent to another process's console here; "
                    "tests/windows/interrupt_under_wine.py sends it from outside";
#endif
    const TempDir dir;
    // first.txt comes first in the archive, so it is done by the time big.bin appears, and big.bin
    // is large enough to be still in progress when the signals arrive.
    big_zip(dir.path(), "big.bin");

    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        const fs::path out = dir / (json ? "out-json" : "out-text");
        std::vector<std::string> argv = {kCli, "extract", (dir / "big.zip").string(), out.string()};
        if (json) argv.insert(argv.begin() + 2, "--json");
        const TempDir capture;
        Child child(argv, capture.path());
        // Turns a child that never gets to big.bin into a failure after 60 s instead of a test
        // that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(out / "big.bin") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(fs::exists(out / "big.bin"));
        child.send(SIGINT);
        child.send(SIGINT);
        const ChildExit exit = child.wait();
        // 130 is 128 + 2, SIGINT's number, but it is an ordinary exit: a process ended by the
        // signal itself would show it in `signal`. stderr stays empty because cancelling is an
        // outcome, not an error.
        EXPECT_EQ(exit.signal, 0);
        EXPECT_EQ(exit.code, 130) << exit.err;
        EXPECT_EQ(exit.err, "");
        if (json) {
            const Json outcome = Json::parse(exit.out);
            EXPECT_EQ(outcome["status"], "cancelled");
            // Only first.txt with its 5 bytes counts; what was written of big.bin does not, and
            // that file is removed, so the outcome matches what is left on the disk.
            EXPECT_EQ(outcome["files"], 1);
            EXPECT_EQ(outcome["bytes"], 5);
        } else {
            EXPECT_EQ(
                exit.out.rfind("Stopped after extracting 1 file (5 B) into " + out.string(), 0),
                0u)
                << exit.out;
        }
        EXPECT_FALSE(fs::exists(out / "big.bin"));
        EXPECT_EQ(read_file(out / "first.txt"), "first");
    }
}

}  // namespace
}  // namespace quarn::testing
