// The pattern rules as tar users know them, checked against GNU tar's --exclude on the
// same tree: a pattern without "/" matches at any depth (tar's default); a pattern with
// "/" is anchored at the root and its "*" stays within one folder name (tar with
// --anchored --no-wildcards-match-slash). The same rule selects for extract and test.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/cli_runner.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Names = std::set<std::string>;

Names zip_names(const fs::path& zip) {
    const auto listed = cli({"list", "--json", zip.string()});
    EXPECT_EQ(listed.code, 0) << listed.err;
    const Json summary = Json::parse(listed.out);
    Names names;
    for (const Json& entry : summary["entries"])
        names.insert(entry["name"].get<std::string>());
    return names;
}

Names tar_names(const fs::path& dir, const std::string& options, const std::string& pattern) {
    const auto result = run_command("cd " + shell_quote(dir.string()) + " && tar -cf - " + options +
                                    " --exclude " + shell_quote(pattern) + " tree | tar -tf -");
    EXPECT_EQ(result.status, 0) << result.output;
    Names names;
    for (const std::string& line : lines_of(result.output))
        names.insert(line);
    return names;
}

TEST(CliPatterns, ExcludeAgreesWithGnuTar) {
    if (!have_program("tar")) GTEST_SKIP() << "GNU tar is not installed";
    const TempDir dir;
    for (const std::string file :
         {"tree/a.log", "tree/logs/old/b.log", "tree/docs/a.txt", "tree/docs/sub/a.txt",
          "tree/old/docs/a.txt", "tree/.git/config", "tree/sub/.git/x", "tree/build/out.o",
          "tree/keep.txt", "tree/x.log.txt"}) {
        fs::create_directories((dir / file).parent_path());
        write_file(dir / file, file);
    }
    const std::string anchored = "--anchored --no-wildcards-match-slash";
    const struct {
        std::string pattern;
        std::string tar_options;  // the GNU tar options that give the same rule
    } cases[] = {
        // No "/": any depth.
        {"*.log", ""},
        {"a.txt", ""},
        {".git", ""},
        {"?.log", ""},
        {"docs", ""},
        {"*.txt", ""},
        // With "/": anchored, "*" within one folder name.
        {"tree/docs/*.txt", anchored},
        {"tree/docs", anchored},
        {"tree/*/a.txt", anchored},
        {"tree/*.log", anchored},
        {"tree/logs/*/b.log", anchored},
        {"docs/a.txt", anchored},  // not at the root: matches nothing
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string zip = "p" + std::to_string(n++) + ".zip";
        const auto made = cli({"create", "-q", "--exclude", c.pattern, "-C", dir.path().string(),
                               (dir / zip).string(), "tree"});
        ASSERT_EQ(made.code, 0) << made.err;
        EXPECT_EQ(zip_names(dir / zip), tar_names(dir.path(), c.tar_options, c.pattern));
    }

    // The same rule chooses what extract and test take.
    const auto all = cli({"create", "-q", "-C", dir.path().string(), (dir / "all.zip").string(), "tree"});
    ASSERT_EQ(all.code, 0) << all.err;
    auto result = cli({"extract", "-q", "--include", "*.log", (dir / "all.zip").string(),
                       (dir / "logs-only").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(fs::exists(dir / "logs-only" / "tree" / "logs" / "old" / "b.log"));
    EXPECT_TRUE(fs::exists(dir / "logs-only" / "tree" / "a.log"));
    EXPECT_FALSE(fs::exists(dir / "logs-only" / "tree" / "keep.txt"));
    result = cli({"test", "--json", "--exclude", "*.txt", (dir / "all.zip").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out)["files"], 5);  // a.log, b.log, config, x, out.o
}

}  // namespace
}  // namespace quarn::testing
