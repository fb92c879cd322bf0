// Choosing entries with --include/--exclude patterns, creation levels, and the details
// a long listing shows.
#include "engine/selection.hpp"

#include <gtest/gtest.h>

#include "engine/job_helpers.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "formats/zip_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
using namespace quarn::testing;

// Checks how patterns pick archive entries, first with the glob matcher alone and then through
// EntrySelection, which also applies a match on a folder to what lies inside it. The later tests
// build small archives in a temporary folder, run extraction, testing or creation on them, and
// compare counts, error texts and what is left on disk. The last test opens finished archives and
// checks the text shown for method, time and checksum. Each test makes its own data, so the tests
// can run in any order.
TEST(Glob, StarStaysInOneFolderDoubleStarCrossesThem) {
    const struct {
        std::string_view pattern;
        std::string_view name;
        bool matches;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "docs/a.txt", false},  // '*' never crosses '/'
        {"docs/*.txt", "docs/a.txt", true},
        {"docs/*.txt", "docs/deep/a.txt", false},
        {"docs/**", "docs/deep/a.txt", true},
        {"**/*.txt", "a.txt", true},  // "**/" also matches no folder
        {"**/*.txt", "x/y/z/a.txt", true},
        {"**/*.txt", "x/y/a.txt.bak", false},
        {"**.bak", "x/y/a.txt.bak", true},
        {"docs/**/a.txt", "docs/a.txt", true},
        {"docs/**/a.txt", "docs/p/q/a.txt", true},
        {"docs/**/a.txt", "other/a.txt", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a?b", "a/b", false},  // '?' is no separator either
        {"*", "", true},
        {"", "a", false},
        {"caf\u00e9*", "caf\u00e9 \u65e5\u672c.txt", true},
        {"[ab].txt", "[ab].txt", true},  // brackets are plain characters
        {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    // The last row guards the running time: the name has thirty 'a' and no 'b', so a matcher that
    // retried each star in turn would go through about two million ways to place the seven 'a' of
    // the pattern before giving up.
    for (const auto& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
    // The longest name a ZIP can hold, against many stars: no deep recursion, no blow-up.
    const std::string long_name(65'535, 'a');
    EXPECT_TRUE(glob_matches("a*a*a*a*a*a*a*a*a*a*a", long_name));
    // The missing 'b' makes this the costly direction: a match may stop at the first fit, but a
    // mismatch is certain only once the whole name is ruled out.
    EXPECT_FALSE(glob_matches("**a*a*a*a*a*a*a*a*b", long_name));
}

// One run over a name tests the name and every folder it is in: a name of 32,767
// components against "**" patterns takes the time of one match, not one per folder.
TEST(EntrySelection, DeepNamesAgainstDoubleStars) {
    std::string deep;
    for (int i = 0; i < 32'767; ++i)
        deep += "a/";
    deep += "b.txt";
    // The exclude misses by one letter, so neither the file nor a folder above it may match, and
    // the empty include list then lets the name through.
    EXPECT_TRUE((EntrySelection{{}, {"**/*.txx"}}).selects(deep));
    EXPECT_FALSE((EntrySelection{{}, {"**/a/*.txt"}}).selects(deep));
    // The pattern names only the first three folders; the file is excluded because it lies
    // somewhere below them.
    EXPECT_FALSE((EntrySelection{{}, {"a/a/a"}}).selects(deep));
    EXPECT_TRUE((EntrySelection{{"**/b.*"}, {}}).selects(deep));
    // Once an include list has a pattern, a name that matches none of them is left out; only an
    // empty list means everything.
    EXPECT_FALSE((EntrySelection{{"**/c"}, {}}).selects(deep));
}

TEST(EntrySelection, FoldersCarryTheirContents) {
    const struct {
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        std::string_view name;
        bool selected;
    } cases[] = {
        {{}, {}, "anything", true},
        {{"docs"}, {}, "docs/", true},
        {{"docs"}, {}, "docs/deep/a.txt", true},  // inside an included folder
        {{"docs/"}, {}, "docs/a.txt", true},      // a trailing '/' changes nothing
        {{"docs"}, {}, "docsx/a.txt", false},
        {{"*.txt"}, {}, "b.txt", true},
        {{"*.txt", "*.md"}, {}, "c.md", true},  // includes add up
        {{}, {"*.tmp"}, "x.tmp", false},
        {{}, {"**/*.tmp"}, "a/b/x.tmp", false},
        {{}, {"cache"}, "cache/big.bin", false},  // inside an excluded folder
        {{"docs/**"}, {"docs/secret"}, "docs/secret/key", false},  // exclude wins
        {{"docs/**"}, {"docs/secret"}, "docs/public", true},
        {{"docs/*"}, {}, "docs\\a.txt", true},  // '\' separators read as '/'
        {{"a/*"}, {}, "a/b/c/d", true},        // the folder a/b matches
        {{"a/b"}, {}, "a/bc/d", false},        // a folder's name is whole
        {{"a//b"}, {}, "a//b/c", true},
    };
    for (const auto& c : cases) {
        // Relies on the member order include, then exclude; the list of literal names stays empty,
        // so only the patterns decide.
        EntrySelection selection{c.include, c.exclude};
        EXPECT_EQ(selection.selects(c.name), c.selected) << c.name;
    }
}

// Names picked in the window are taken literally: a "*" in a name is no wildcard, and a
// picked folder carries what is inside it.
TEST(EntrySelection, ExactNamesAreLiteral) {
    const struct {
        std::string_view name;
        bool selected;
    } cases[] = {
        {"a*b.txt", true},       {"axb.txt", false},          {"docs/", true},
        {"docs/deep/x", true},   {"docsx/y", false},          {"docs\\z", true},
        {"other/a*b.txt", false}, {"q?.txt", false},
    };
    EntrySelection selection;
    // Literal names count from the archive's root, which is why "other/a*b.txt" is not chosen
    // although its last part equals a picked name.
    selection.names = {"a*b.txt", "docs"};
    for (const auto& c : cases)
        EXPECT_EQ(selection.selects(c.name), c.selected) << c.name;
    // Checked while both pattern lists are still empty: picked names alone must count as a
    // restriction, or the selection would pass for the whole archive.
    EXPECT_FALSE(selection.everything());
    selection.exclude = {"docs/deep"};
    EXPECT_FALSE(selection.selects("docs/deep/x"));  // an exclude still wins
}

// An archive with a file whose name clashes with what is already on disk, and one
// that is fine: the selection decides what is checked and written.
TEST(EntrySelection, ExtractAndTestOnlyTheChosenEntries) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {directory_member("docs/"), stored_member("docs/a.txt", "alpha"),
                    stored_member("docs/deep/b.md", "beta"), stored_member("top.txt", "top")};
    write_zip(dir / "x.zip", plan);
    fs::create_directories(dir / "out");
    // This file shares its path with the member top.txt, so extracting into "out" succeeds only
    // while top.txt is not chosen.
    write_file(dir / "out" / "top.txt", "already here");
    const CancelFlag cancel{false};

    EntrySelection docs{{"docs"}, {"**/*.md"}};
    // The third argument turns on reclaim mode; it stays false until the call below that expects
    // the refusal.
    auto outcome = extract_selected((dir / "x.zip").string(), (dir / "out").string(), false, docs,
                                    {}, cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // The folder entry docs/ is chosen too but does not add to the file count.
    EXPECT_EQ(outcome->files, 1u);
    // Comparing the whole tree also shows that docs/deep was not created: its only file is
    // excluded, and the archive has no entry for that folder itself.
    EXPECT_EQ(tree_of(dir / "out"),
              (std::map<std::string, std::string>{{"docs", "<dir>"},
                                                  {"docs/a.txt", "alpha"},
                                                  {"top.txt", "already here"}}));

    // The clash is found once top.txt is chosen, before anything is written.
    outcome = extract_selected((dir / "x.zip").string(), (dir / "out2").string(), false,
                               EntrySelection{{"**/*.md", "top.txt"}, {}}, {}, cancel);
    // The same top.txt extracts without trouble into a new folder, so the failure below comes from
    // the file on disk and not from the selection.
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    outcome = extract_selected((dir / "x.zip").string(), (dir / "out").string(), false,
                               EntrySelection{{"top.txt"}, {}}, {}, cancel);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().outermost(),
              "A destination file already exists. Choose an empty folder: " +
                  (dir / "out" / "top.txt").string());

    outcome = extract_selected((dir / "x.zip").string(), (dir / "out3").string(), false,
                               EntrySelection{{"nothing*"}, {}}, {}, cancel);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "No entry matches the selection");
    // An empty selection has to be noticed before the destination is created, so that a mistyped
    // pattern leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(dir / "out3"));

    // Reclaim cuts the whole archive; a selection is refused before anything happens.
    outcome = extract_selected((dir / "x.zip").string(), (dir / "out4").string(), true, docs, {},
                               cancel);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "Reclaim mode always extracts the whole archive");
    EXPECT_FALSE(fs::exists(dir / "out4"));

    outcome = test_selected((dir / "x.zip").string(), EntrySelection{{}, {"docs"}}, {}, cancel);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // Excluding "docs" drops the folder and both files under it, which leaves top.txt with the
    // three bytes of "top".
    EXPECT_EQ(outcome->files, 1u);
    EXPECT_EQ(outcome->bytes, 3u);
}

// Names are validated for the whole archive, chosen or not.
TEST(EntrySelection, UnchosenBadNamesStillRefuseTheArchive) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("good.txt", "g"), stored_member("../evil.txt", "e")};
    write_zip(dir / "x.zip", plan);
    const CancelFlag cancel{false};
    const auto outcome = extract_selected((dir / "x.zip").string(), (dir / "out").string(), false,
                                          EntrySelection{{"good.txt"}, {}}, {}, cancel);
    ASSERT_FALSE(outcome);
    // The valid, chosen file must be missing as well: the name check comes before the first write,
    // so a refusal leaves no partial result.
    EXPECT_FALSE(fs::exists(dir / "out" / "good.txt"));
}

TEST(CreateOptions, LevelAndExclude) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "cache");
    // One repeated letter packs extremely well, so stored and deflated sizes lie far apart and the
    // limits below need no exact figures.
    write_file(dir / "src" / "text.txt", std::string(100'000, 'a'));
    write_file(dir / "src" / "note.tmp", "temporary");
    write_file(dir / "src" / "cache" / "big.bin", "cached");
    const CancelFlag cancel{false};
    // Pairs each level with the ZIP method number it must produce: level 0 stores the data (method
    // 0), the others use DEFLATE (method 8).
    const struct {
        int level;
        std::uint16_t method;
    } levels[] = {{0, 0}, {1, 8}, {6, 8}, {9, 8}};
    std::map<int, std::uint64_t> packed;
    for (const auto& c : levels) {
        SCOPED_TRACE(c.level);
        const fs::path zip = dir / ("level" + std::to_string(c.level) + ".zip");
        CreateOptions options;
        options.level = c.level;
        // Patterns are matched against the names inside the archive, which begin with the source
        // folder's own name; hence "src/cache" and not "cache".
        options.exclude = {"**/*.tmp", "src/cache"};
        const auto outcome =
            create_zip_with({(dir / "src").string()}, zip.string(), options, {}, cancel);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        auto file = platform::File::open_read(zip);
        ASSERT_TRUE(file);
        const auto reader = formats::ZipReader::open(std::move(*file));
        ASSERT_TRUE(reader);
        std::vector<std::string> names;
        for (const auto& member : reader->members()) {
            names.push_back(member.name);
            if (member.name == "src/text.txt") {
                EXPECT_EQ(member.method, c.method);
                packed[c.level] = member.compressed_size;
            }
        }
        // The excluded folder leaves no entry of its own either, and the parent folder comes
        // before its file.
        EXPECT_EQ(names, (std::vector<std::string>{"src/", "src/text.txt"}));
    }
    EXPECT_EQ(packed[0], 100'000u);
    EXPECT_LT(packed[9], 1'000u);
    // Equality is allowed, since a higher level need not gain anything on data this regular.
    EXPECT_GE(packed[1], packed[9]);

    CreateOptions bad;
    // The first value above the accepted range; the call must fail without leaving an output file.
    bad.level = 10;
    EXPECT_FALSE(create_zip_with({(dir / "src").string()}, (dir / "bad.zip").string(), bad, {},
                                 cancel));
    EXPECT_FALSE(fs::exists(dir / "bad.zip"));
}

TEST(LongListing, MethodTimeAndCrc) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"), deflated_member("b.txt", "beta"),
                    directory_member("d/")};
    // DOS dates hold years since 1980 in the top seven bits, then four bits of month and five of
    // day: 44, 2 and 29 give 22621. A leap day also tests the day's upper end in February.
    plan.members[0].mod_date = static_cast<std::uint16_t>((2024 - 1980) << 9 | 2 << 5 | 29);
    // Seconds are kept in steps of two, so the 10 stands for 20 seconds; the listing shows only
    // hours and minutes. Both fields must be set before write_zip runs.
    plan.members[0].mod_time = static_cast<std::uint16_t>(13 << 11 | 45 << 5 | 10);
    write_zip(dir / "x.zip", plan);
    const auto zip = open_archive((dir / "x.zip").string());
    ASSERT_TRUE(zip) << zip.error().to_string();
    ASSERT_EQ(zip->entries.size(), 3u);
    EXPECT_EQ(method_name(zip->entries[0]), "Stored");
    EXPECT_EQ(method_name(zip->entries[1]), "Deflate");
    EXPECT_EQ(modified_text(zip->entries[0]), "2024-02-29 13:45");
    EXPECT_EQ(modified_text(zip->entries[1]), "1980-01-01 00:00");
    EXPECT_EQ(zip->entries[0].crc32, crc32_of(to_bytes("alpha")));
    // For a deflated member the checksum covers the unpacked content, so it is compared with that
    // of "beta" and not of the packed bytes.
    EXPECT_EQ(zip->entries[1].crc32, crc32_of(to_bytes("beta")));

    // The skip leaves the test at this point, so checks that do not need tar belong above it.
    if (!have_program("tar")) GTEST_SKIP() << "tar is not installed";
    fs::create_directories(dir / "t");
    write_file(dir / "t" / "f.txt", "x");
    // The fixed time makes the expected text predictable: 1700000000 seconds after the Unix epoch
    // is 22:13:20 UTC on 14 November 2023. Error output is merged in so that a failure can show
    // it.
    const auto made = run_command("cd " + shell_quote((dir / "t").string()) +
                                  " && tar --mtime=@1700000000 -cf ../t.tar f.txt 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto tar = open_archive((dir / "t.tar").string());
    ASSERT_TRUE(tar) << tar.error().to_string();
    EXPECT_EQ(method_name(tar->entries[0]), "-");
    EXPECT_EQ(modified_text(tar->entries[0]), "2023-11-14 22:13");  // shown in UTC
    // TAR headers carry a checksum of the header but none of the content, so the field must be
    // empty rather than hold a zero that looks like a real value.
    EXPECT_FALSE(tar->entries[0].crc32);
}

}  // namespace
}  // namespace quarn::engine
