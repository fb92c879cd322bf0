// quarn-cli's JSON against its documentation: every key an object carries is one the
// manual page and the README name for it, every key they name as always present is
// there, and every object says "schema": 1.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/cli_runner.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Keys = std::set<std::string>;

// Three parent_path() steps climb from the corpus directory to the source root: /r/a/b/c gives /r.
// A trailing slash on QUARN_CORPUS_DIR would use up one step and leave the paths below one level
// too deep.
const fs::path kSourceDir = fs::path(QUARN_CORPUS_DIR).parent_path().parent_path().parent_path();

// A file that cannot be opened yields an empty string rather than an error, so the failure
// surfaces in the callers, as a paragraph or key that is not found.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keys a manual paragraph names, as scdoc underlines them: _key_.
Keys underlined(const std::string& text) {
    Keys keys;
    // Single underscores inside a key belong to it: _is_dir_ yields is_dir. Capitals and hyphens
    // do not match.
    const std::regex key("_([a-z0-9]+(?:_[a-z0-9]+)*)_");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    return keys;
}

// What the manual's JSON OUTPUT section says of one object: the keys always present and
// those present "when the archive records them".
struct Documented {
    Keys always;
    Keys optional;
};

// Finds the paragraph whose first line starts with `opening`, between the JSON OUTPUT heading and
// the next top-level heading, and takes it up to the next blank line. The wording at the start of
// these paragraphs is therefore part of what the tests rely on.
Documented documented(const std::string& opening) {
    const std::string page = text_of(kSourceDir / "docs/man/quarn-cli.1.scd");
    const std::size_t section = page.find("# JSON OUTPUT");
    const std::size_t end = page.find("\n# ", section + 1);
    const std::size_t start = page.find("\n" + opening, section);
    EXPECT_TRUE(start != std::string::npos && start < end) << "no paragraph " << opening;
    // EXPECT_TRUE does not leave the function, and substr() would throw on a start of npos.
    if (start == std::string::npos || start > end) return {};
    std::string paragraph = page.substr(start, page.find("\n\n", start + 1) - start);
    const std::string optional_mark = "when the archive records them";
    const std::size_t split = paragraph.find(optional_mark);
    // Keys before the phrase are always present, those after it optional: "_name_, and when the
    // archive records them _crc32_" gives {name} and {crc32}. The search is literal, so a line
    // break inside the phrase would make every key mandatory.
    if (split == std::string::npos) return {underlined(paragraph), {}};
    return {underlined(paragraph.substr(0, split)), underlined(paragraph.substr(split))};
}

Keys keys_of(const Json& object) {
    Keys keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

// Checks both directions, but only at this object's own level: the elements of a nested array need
// calls of their own. A missing optional key is accepted.
void expect_documented(const Json& object, const Documented& doc, const std::string& what) {
    SCOPED_TRACE(what);
    const Keys keys = keys_of(object);
    for (const std::string& key : doc.always)
        EXPECT_TRUE(keys.contains(key)) << "documented key missing: " << key << " in " << object.dump();
    for (const std::string& key : keys)
        EXPECT_TRUE(doc.always.contains(key) || doc.optional.contains(key))
            << "undocumented key: " << key;
    // Not required here, since an object may be documented without it; where the manual lists it
    // as always present, the first loop demands it.
    if (object.contains("schema")) {
        EXPECT_EQ(object["schema"], 1);
    }
    // The README names every key too.
    static const std::string readme = text_of(kSourceDir / "README.md");
    // The backticks force a whole-name match, so `size` is not satisfied by `unpacked_size`.
    for (const std::string& key : keys)
        EXPECT_NE(readme.find("`" + key + "`"), std::string::npos) << "README does not name " << key;
}

TEST(CliJsonSchema, EveryObjectMatchesTheManual) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("docs/", ""), stored_member("docs/a.txt", "alpha")};
    write_zip(dir / "x.zip", plan);
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "b.txt", "beta");

    const Documented catalogue = documented("*list --json*");
    const Documented entry = documented("Each entry");
    const Documented outcome = documented("*extract*, *test* and *create*");
    const Documented failure = documented("A failure");
    // These two stop the test early if the manual's text was not split into its mandatory and
    // optional keys as expected.
    ASSERT_TRUE(catalogue.always.contains("schema"));
    ASSERT_TRUE(entry.optional.contains("crc32"));

    auto result = cli({"list", "--json", (dir / "x.zip").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    const Json listed = Json::parse(result.out);
    expect_documented(listed, catalogue, "list");
    for (const Json& e : listed["entries"]) {
        expect_documented(e, entry, "entry " + e["name"].get<std::string>());
        // A ZIP records both.
        EXPECT_TRUE(e.contains("method") && e.contains("crc32")) << e.dump();
    }
    // Index 1 is docs/a.txt, because the plan puts the docs/ folder first. Method 0 is ZIP's code
    // for stored data.
    EXPECT_EQ(listed["entries"][1]["crc32"], crc32_of(to_bytes("alpha")));
    EXPECT_EQ(listed["entries"][1]["method"], 0);

    // create stays last: the destination check after the loop reads the `result` it leaves behind.
    const std::vector<std::pair<std::string, std::vector<std::string>>> jobs = {
        {"test", {"test", "--json", (dir / "x.zip").string()}},
        {"extract", {"extract", "--json", (dir / "x.zip").string(), (dir / "out").string()}},
        {"create", {"create", "--json", (dir / "new.zip").string(), (dir / "src").string()}},
    };
    for (const auto& [name, arguments] : jobs) {
        result = cli(arguments);
        ASSERT_EQ(result.code, 0) << result.err;
        expect_documented(Json::parse(result.out), outcome, name);
    }
    EXPECT_EQ(Json::parse(result.out)["destination"], (dir / "new.zip").string());

    // A failure (exit 1) and a usage error (exit 2) carry the same keys.
    result = cli({"list", "--json", (dir / "absent.zip").string()});
    EXPECT_EQ(result.code, 1);
    // The failure object is parsed from `out`, the same stream as a success, so scripts have one
    // place to read.
    expect_documented(Json::parse(result.out), failure, "failure");
    result = cli({"list", "--json", "--bogus", (dir / "x.zip").string()});
    // x.zip is the archive listed successfully above, so the unknown option alone causes this exit
    // code.
    EXPECT_EQ(result.code, 2);
    expect_documented(Json::parse(result.out), failure, "usage error");
}

// An entry's modification time, where the archive records one, is UTC in ISO 8601.
TEST(CliJsonSchema, ModifiedIsIsoUtc) {
    if (!have_program("tar")) GTEST_SKIP() << "GNU tar is not installed";
    const TempDir dir;
    write_file(dir / "a.txt", "alpha");
    // The explicit UTC in the touch date keeps the expected time independent of the machine's
    // zone, and the && chain lets a failure of any step reach the status.
    const auto made = run_command("cd " + shell_quote(dir.path().string()) +
                                  " && touch -d '2024-05-01 12:00:00 UTC' a.txt && tar -czf t.tar.gz a.txt");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto result = cli({"list", "--json", (dir / "t.tar.gz").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    const Json listed = Json::parse(result.out);
    EXPECT_EQ(listed["format"], "TAR.GZ");
    const Json& entry = listed["entries"][0];
    EXPECT_EQ(entry["modified"], "2024-05-01T12:00:00Z");
    EXPECT_FALSE(entry.contains("crc32"));  // TAR records none
}

}  // namespace
}  // namespace quarn::testing
