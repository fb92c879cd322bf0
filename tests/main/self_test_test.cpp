// The headless self-test, in-process and through both programs: the exact report, the
// files it leaves, and the directory it must be given.
#include "main/self_test.hpp"

#include <gtest/gtest.h>

#include "engine/reclaim_fixtures.hpp"
#include "formats/zip_reader.hpp"
#include "support/child_process.hpp"
#include "support/system_texts.hpp"

namespace quarn {
namespace {

using namespace quarn::testing;

// Compared byte for byte, so key order, two-space indentation and the lack of a newline after the
// closing brace all count. The 22 source bytes are the size of a ZIP holding nothing but its end
// record, the same figure expect_passed checks on runtime-check.zip.
constexpr std::string_view kReport =
    "{\n"
    "  \"implementation\": \"cpp\",\n"
    "  \"output_hashes_match\": true,\n"
    "  \"source_bytes\": 22,\n"
    "  \"source_is_empty_zip\": true,\n"
    "  \"status\": \"completed\",\n"
    "  \"version\": \"1.0.0\"\n"
    "}";

std::string program(std::string_view name) {
    return std::string(QUARN_BINARY_DIR) + "/" + std::string(name);
}

// A command's exit status, standard output and standard error.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

Ran run(const std::vector<std::string>& argv) {
    const ChildExit exit = run_program(argv);
    return {exit.code, exit.out, exit.err};
}

// What a passing run leaves in the test directory.
void expect_passed(const fs::path& dir) {
    EXPECT_EQ(read_file(dir / "result.json"), kReport);
    EXPECT_EQ(read_file(dir / "unpacked" / "hello.txt"), "Quarn runtime verification\n");
    const std::string ramp = read_file(dir / "unpacked" / "nested" / "data.bin");
    // An ASSERT in this void helper returns from the helper only; the calling test carries on. The
    // size is 1,024 runs of the 256 byte values.
    ASSERT_EQ(ramp.size(), 262'144u);
    // The cast matters where plain char is signed: byte 200 would otherwise read as -56 and never
    // equal i % 256. ASSERT stops at the first wrong offset instead of reporting thousands.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(ramp[i]), i % 256) << "offset " << i;
    EXPECT_EQ(fs::file_size(dir / "runtime-check.zip"), 22u);
    auto zip = platform::File::open_read(dir / "runtime-check.zip");
    ASSERT_TRUE(zip);
    const auto reader = formats::ZipReader::open(std::move(*zip));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->members().empty());
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.insert(item.path().filename().string());
    // Directory order is unspecified, so the names are compared as a set. A leftover temporary
    // file would fail here.
    EXPECT_EQ(names, (std::set<std::string>{"result.json", "runtime-check.zip", "unpacked"}));
}

TEST(SelfTest, PassesWritesTheExactReportAndCreatesMissingParents) {
    const TempDir root(fast_temp_base());
    const fs::path dir = root / "missing" / "parents" / "check";
    const Status status = run_self_test(dir.string());
    ASSERT_TRUE(status) << status.error().to_string();
    expect_passed(dir);
}

TEST(SelfTest, AnythingAtThePathIsRefusedAndLeftAlone) {
    const TempDir root(fast_temp_base());
    const fs::path dir = root / "check";
    ASSERT_TRUE(run_self_test(dir.string()));
    // The finished run is captured whole, so a refused second run that rewrites even one file
    // shows up.
    const Tree before = read_tree(dir);

    EXPECT_EQ(run_self_test(dir.string()).error().to_string(), "Self-test needs a new directory");
    EXPECT_EQ(read_tree(dir), before);

    write_file(root / "file", "not a folder");
    EXPECT_EQ(run_self_test((root / "file").string()).error().to_string(),
              "Self-test needs a new directory");
    EXPECT_EQ(read_file(root / "file"), "not a folder");

    // A check that follows links would take a dangling link for a free path and create its target.
    // The skip comes last so that the directory and file cases still run without symlinks.
    if (!make_symlink(root / "nowhere", root / "dangling")) GTEST_SKIP() << kNoSymlinks;
    EXPECT_EQ(run_self_test((root / "dangling").string()).error().to_string(),
              "Self-test needs a new directory");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
}

TEST(SelfTest, AnEmptyPathNamesNoFolder) {
    const TempDir root(fast_temp_base());
    const fs::path previous = fs::current_path();
    // Anything created relative to an empty path would land in this empty folder. The old folder
    // is restored before the assertions, because a failing ASSERT returns at once and would leave
    // later tests running here.
    fs::current_path(root.path());
    const Status status = run_self_test("");
    fs::current_path(previous);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(SelfTest, BothProgramsRunItAndReportFailuresOnStandardError) {
    const TempDir root(fast_temp_base());
    std::vector<std::vector<std::string>> commands = {{program("quarn-cli"), "self-test"}};
    if (fs::exists(program("quarn")))
        commands.push_back({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                            program("quarn"), "--self-test"});
    for (const std::vector<std::string>& command : commands) {
        // The terminal command has two elements, the window command seven, counting env and its
        // options.
        const bool cli = command.size() == 2;
        SCOPED_TRACE(cli ? "quarn-cli" : "quarn");
        const fs::path dir = root / "a" / (cli ? "cli" : "gui");
        std::vector<std::string> argv = command;
        argv.push_back(dir.string());
        Ran ran = run(argv);
        EXPECT_EQ(ran.status, 0);
        // The terminal program says what it did; the window's self-test stays silent.
        EXPECT_EQ(ran.out, cli ? "Self-test passed. Report: " + (dir / "result.json").string() + "\n"
                               : std::string());
        EXPECT_EQ(ran.err, "");
        expect_passed(dir);

        // The same arguments now name the directory the first run made, so the refusal is what is
        // tested.
        ran = run(argv);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, cli ? "Self-test failed.\n" : "");
        EXPECT_EQ(ran.err, (cli ? dir.string() + ": " : std::string()) +
                               "Self-test needs a new directory\n");
    }
    // commands[1] exists only when the window program was found.
    if (commands.size() == 1) return;
    // No directory: no window either, even without a display.
    const Ran ran = run(commands[1]);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "A new test directory is required\n");
}

}  // namespace
}  // namespace quarn
