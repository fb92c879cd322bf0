/*
 * Pins down which member names an archive may hold and where it may be unpacked, mostly by
 * comparing exact error text. Names are judged first on their own, then against the other members
 * of the same catalogue, and last against what already lies on disk at the destination. The name
 * and catalogue tables run unchanged on every platform, so Windows limits are expected on Linux
 * too, while path comparison and absolute paths have separate expectations per platform. One set
 * of catalogue cases feeds both the whole-catalogue check and the member-by-member one, which
 * keeps the two in step. Tests that touch the disk work inside a temporary folder of their own.
 */
#include "engine/path_rules.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "formats/quoted_name.hpp"
#include "platform/filesystem.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"

namespace quarn::engine {
namespace {

using quarn::testing::kNoSymlinks;
using quarn::testing::make_symlink;
using quarn::testing::TempDir;
using quarn::testing::write_file;

// The one size fills both size fields, and both flags stay false, so the entry is a plain
// unencrypted file. The default of 1 gives it some content.
ArchiveEntry file(std::string name, std::uint64_t size = 1) {
    return {std::move(name), size, size, false, false};
}
// Here the fourth field is true, which marks a directory. A size other than 0 makes a directory
// that claims content, which the "payload folder" case needs.
ArchiveEntry folder(std::string name, std::uint64_t size = 0) {
    return {std::move(name), size, 0, true, false};
}

struct NameCase {
    std::string name;
    std::string expected;  // normalised form, or the exact error
};

// Success and failure are flattened into one string, so a single column can hold either outcome.
// An accepted name is compared in its normalised form, with forward slashes and no trailing slash.
TEST(NormalizeArchivePath, AcceptsAndRefusesNames) {
    // Near misses matter as much as refusals: COM9 is reserved but COM0 and COM10 are not, and a
    // reserved stem counts in any letter case and with any extension, as in "docs/nul.tar.gz". The
    // name with a NUL is built with explicit lengths because a plain literal would end at the NUL;
    // 24 is the 21 characters of the prefix plus 3. The last row shows that bytes which are not
    // valid UTF-8 pass through unchanged.
    const std::vector<NameCase> cases = {
        {"a/b/", "a/b"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {".profile", ".profile"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"LPT", "LPT"},
        {"console", "console"},
        {"nul2", "nul2"},
        {"dir/con2.txt", "dir/con2.txt"},
        {"../x", "Unsafe archive path: ../x"},
        {"a/../x", "Unsafe archive path: a/../x"},
        {"./x", "Unsafe archive path: ./x"},
        {"a//b", "Unsafe archive path: a//b"},
        {"/x", "Unsafe archive path: /x"},
        {"a/./b", "Unsafe archive path: a/./b"},
        {"\\\\server\\share\\x", "Unsafe archive path: \\\\server\\share\\x"},
        {"", "Unsafe archive path: "},
        {std::string("a\0b", 3), std::string("Unsafe archive path: a\0b", 24)},
        {"name.", "Unsafe archive path: name."},
        {"name ", "Unsafe archive path: name "},
        {"dir./file", "Unsafe archive path: dir./file"},
        {"C:/x", "Filename is incompatible with Windows: C:/x"},
        {"C:\\x", "Filename is incompatible with Windows: C:\\x"},
        {"a\tb", "Filename is incompatible with Windows: a\tb"},
        {"what?", "Filename is incompatible with Windows: what?"},
        {"a|b<c>d\"e*f", "Filename is incompatible with Windows: a|b<c>d\"e*f"},
        {"aux", "Windows reserved filename: aux"},
        {"Aux.txt", "Windows reserved filename: Aux.txt"},
        {"conout$", "Windows reserved filename: conout$"},
        {"COM9.zip", "Windows reserved filename: COM9.zip"},
        {"LPT\u00B3", "Windows reserved filename: LPT\u00B3"},
        {"lpt\u00B2.x", "Windows reserved filename: lpt\u00B2.x"},
        // A dotless i upper-cases to I: a name need not be ASCII to be reserved.
        {"con\u0131n$", "Windows reserved filename: con\u0131n$"},
        {"con.txt", "Windows reserved filename: con.txt"},
        {"Com1.log", "Windows reserved filename: Com1.log"},
        {"docs/nul.tar.gz", "Windows reserved filename: docs/nul.tar.gz"},
        // The first failing rule wins: the unsafe "." component comes before the colon.
        {"./C:x", "Unsafe archive path: ./C:x"},
        {"\xFF\xFE", "\xFF\xFE"},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch.
    for (const NameCase& c : cases) {
        const auto result = normalize_archive_path(c.name);
        const std::string got = result ? *result : result.error().to_string();
        EXPECT_EQ(got, c.expected) << "name: " << c.name;
    }
}

// Windows holds 255 UTF-16 units in one name and 32,767 in a path; a name beyond
// either is refused when the archive opens, quoted as its first 80 characters and an
// ellipsis. Every other message quotes a name of more than 200 characters that way.
TEST(NormalizeArchivePath, WindowsLengthLimitsAndLongNamesInMessages) {
    const std::string incompatible = "Filename is incompatible with Windows: ";
    const std::string emoji = "\U0001F600";  // two UTF-16 units
    const std::string e_acute = "\u00E9";    // one unit, two bytes
    // Repeats whole strings, because the std::string fill constructor takes a single char and both
    // the emoji and the accented letter are several bytes long.
    const auto repeat = [](const std::string& piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // 128 folders of 254 letters and a slash make 128 * 255 = 32,640, and 127 more letters reach
    // 32,767. No component exceeds 255, so only the path limit is in play.
    const std::string longest_path = repeat(std::string(254, 'd') + "/", 128) + std::string(127, 'f');
    // Guards the arithmetic above: if the built name missed the limit, the rows on either side of
    // it would prove nothing.
    ASSERT_EQ(longest_path.size(), 32767u);
    // One letter more makes 32,768 units. The last component grows only to 128, so the refusal
    // must come from the length of the whole path.
    const std::string long_path = longest_path + "f";
    // Limits are counted in UTF-16 units but quotes in characters: 128 emoji are 256 units and
    // refused, yet the message shows 80 whole emoji. The 80 run from the start of the full path,
    // so "dir/" leaves room for 76 letters. For the quoting threshold, 199 letters and a dot make
    // 200 characters, quoted whole, while 200 letters and a dot make 201 and are shortened. The
    // name ending in "?" has 211 units, so the character and not the length refuses it.
    const std::vector<NameCase> cases = {
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), incompatible + std::string(80, 'a') + "\u2026"},
        {"dir/" + std::string(256, 'a') + "/x",
         incompatible + "dir/" + std::string(76, 'a') + "\u2026"},
        // 255 characters, 510 bytes: within the limit.
        {repeat(e_acute, 255), repeat(e_acute, 255)},
        {repeat(e_acute, 256), incompatible + repeat(e_acute, 80) + "\u2026"},
        // 128 characters, 256 units.
        {repeat(emoji, 127), repeat(emoji, 127)},
        {repeat(emoji, 128), incompatible + repeat(emoji, 80) + "\u2026"},
        {long_path, incompatible + long_path.substr(0, 80) + "\u2026"},
        {longest_path, longest_path},
        // Other rules quote a name whole up to 200 characters and shorten a longer one.
        {std::string(199, 'n') + ".", "Unsafe archive path: " + std::string(199, 'n') + "."},
        {std::string(200, 'n') + ".", "Unsafe archive path: " + std::string(80, 'n') + "\u2026"},
        {std::string(210, 'n') + "?", incompatible + std::string(80, 'n') + "\u2026"},
    };
    for (const NameCase& c : cases) {
        const auto result = normalize_archive_path(c.name);
        const std::string got = result ? *result : result.error().to_string();
        // Reports the size instead of the name, since some of these names run to 32 KB.
        EXPECT_EQ(got, c.expected) << "name of " << c.name.size() << " bytes";
    }
    // 240 letters fit the 255-unit limit, so the name itself is accepted and the second copy is
    // what fails. Being over 200 characters, it is shortened in the duplicate message.
    const std::string long_name = std::string(240, 'x');
    const Status duplicate = validate_entries(std::vector{file(long_name), file(long_name)});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().to_string(),
              "Duplicate archive path: " + std::string(80, 'x') + "\u2026");
}

// The order of the entries is part of a case, since the message names the later of two colliding
// members and a conflict must be found whichever side comes first.
struct CatalogueCase {
    std::string label;
    std::vector<ArchiveEntry> entries;
    std::string expected;  // empty when valid
};

std::vector<CatalogueCase> catalogue_cases() {
    // Built apart from the table because file() leaves the encryption flag false.
    ArchiveEntry encrypted = file("secret.txt");
    encrypted.encrypted = true;
    // A duplicate is quoted as the archive spells it, so "a\\b" keeps its backslash although it is
    // compared as "a/b". Comparison ignores letter case, treats "ß" as "ss" and matches composed
    // with decomposed accents. The sorting cases rest on "!", "-" and "." having lower byte values
    // than "/": sorted, "a!" and "a.txt" fall between "a" and "a/b", so looking only at direct
    // neighbours would miss that conflict. In the "ab/x" case, a shared first letter must not pass
    // for a shared folder.
    return {
        {"empty", {}, ""},
        {"case", {file("a.txt"), file("A.TXT")}, "Duplicate archive path: A.TXT"},
        {"sharp s", {file("straße"), file("STRASSE")}, "Duplicate archive path: STRASSE"},
        {"composed", {file("caf\u00E9"), file("cafe\u0301")}, "Duplicate archive path: cafe\u0301"},
        {"separators", {file("a/b"), file("a\\b")}, "Duplicate archive path: a\\b"},
        {"dir slash", {folder("a/b/"), folder("a/b")}, "Duplicate archive path: a/b"},
        {"file then child",
         {file("docs"), file("docs/readme")},
         "Conflicting file and folder paths in the archive"},
        {"child then file",
         {file("docs/readme"), file("DOCS")},
         "Conflicting file and folder paths in the archive"},
        {"siblings then their folder as a file",
         {file("docs/a/1"), file("docs/a/2"), file("docs/b"), file("Docs/A")},
         "Conflicting file and folder paths in the archive"},
        {"a name sharing a start with its neighbour",
         {file("ab/x"), file("a/y"), file("a")},
         "Conflicting file and folder paths in the archive"},
        {"names sorting between a file and its would-be children",
         {file("a"), file("a!"), file("a-b/c"), file("a.txt"), file("a/b")},
         "Conflicting file and folder paths in the archive"},
        {"a file deep below a file",
         {file("x/y/z"), file("x/y/z/" + std::string(200, 'q') + "/w")},
         "Conflicting file and folder paths in the archive"},
        {"folder and child", {folder("docs/"), file("docs/readme")}, ""},
        {"names sorting between a folder and its children",
         {file("a!"), file("a.txt"), folder("a/"), file("a/b"), file("a-b")},
         ""},
        {"child alone", {file("docs/readme")}, ""},
        {"payload folder", {folder("d/", 5)}, "A directory entry contains file payload: d/"},
        {"encrypted", {encrypted}, "Password-protected archives are not supported in Quarn v1."},
        {"bad name first", {file("ok"), file("../x"), file("OK")}, "Unsafe archive path: ../x"},
    };
}

// The label is printed on failure because many cases expect the same conflict message and could
// not be told apart by it.
TEST(ValidateEntries, CollisionsConflictsPayloadAndEncryption) {
    for (const CatalogueCase& c : catalogue_cases()) {
        const Status status = validate_entries(c.entries);
        EXPECT_EQ(status ? "" : status.error().to_string(), c.expected) << c.label;
    }
}

// Names arriving one at a time are refused by the same rules as a whole catalogue, at
// the member that breaks one, which a conflict names too (a stream has no encryption).
TEST(NamesSoFar, TheCatalogueRulesMemberByMember) {
    for (const CatalogueCase& c : catalogue_cases()) {
        if (c.label == "encrypted") continue;
        // A fresh object for each case, because it gathers the names it is given and would
        // otherwise report collisions with the case before.
        NamesSoFar names;
        std::string got;
        std::string expected = c.expected;
        for (const ArchiveEntry& entry : c.entries) {
            const Status added = names.add(entry);
            if (added) continue;
            got = added.error().to_string();
            // The shared table holds the conflict message without a name, so the refused member is
            // appended here. For "child then file" that is DOCS, the second entry. If nothing is
            // refused, the text stays as it was and fails against the empty result.
            if (expected.starts_with("Conflicting")) expected += ": " + formats::quoted_name(entry.name);
            // Stops at the first refusal, so nothing here tests a NamesSoFar that goes on being
            // used after an error.
            break;
        }
        EXPECT_EQ(got, expected) << c.label;
    }
}

// Catalogues of thousands of names: lookups that pass many other keys on their way
// find the one they look for, and nothing else.
TEST(ValidateEntries, ManyNames) {
    // Gives 50 folders, d0 to d49, of 100 files each: number 1742 becomes "d17/f1742".
    std::vector<ArchiveEntry> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(file("d" + std::to_string(i / 100) + "/f" + std::to_string(i)));
    EXPECT_TRUE(validate_entries(many));
    auto duplicate = many;
    // Differs from an existing name in letter case alone, so it is found only if the lookup uses
    // the folded form.
    duplicate.push_back(file("D17/F1742"));
    EXPECT_EQ(validate_entries(duplicate).error().to_string(), "Duplicate archive path: D17/F1742");
    auto conflict = many;
    // Needs d49/f4999 to be a folder, while the file of that name comes last in the list. The
    // child is therefore seen long before the file it conflicts with.
    conflict.insert(conflict.begin() + 2500, file("D49/f4999/x"));
    EXPECT_EQ(validate_entries(conflict).error().to_string(),
              "Conflicting file and folder paths in the archive");
    auto parent = many;
    // The reverse order: a file arrives after 100 members have already used d31 as their folder.
    parent.push_back(file("d31"));
    EXPECT_EQ(validate_entries(parent).error().to_string(),
              "Conflicting file and folder paths in the archive");
}

TEST(SamePath, ByTheFileSystemsRules) {
#ifdef _WIN32
    // The same pairs are expected equal on Windows and different elsewhere, including the accented
    // capital, so case folding there goes beyond ASCII.
    EXPECT_TRUE(same_path("/Data/STRASSE.zip", "/data/strasse.zip"));
    EXPECT_TRUE(same_path(u8"/x/\u00C9t\u00E9", u8"/x/\u00E9t\u00E9"));
#else
    EXPECT_FALSE(same_path("/Data/STRASSE.zip", "/data/strasse.zip"));
    EXPECT_FALSE(same_path(u8"/x/\u00C9t\u00E9", u8"/x/\u00E9t\u00E9"));
#endif
    EXPECT_TRUE(same_path("/a/b.zip", "/a/b.zip"));
    // Stricter than comparing paths element by element, which would treat the doubled slash as a
    // single separator.
    EXPECT_FALSE(same_path("/a/b", "/a//b"));
    EXPECT_FALSE(same_path("/a/b.zip", "/a/b.zip "));

    // Two names of one file are the same path; two files are not, whatever their names.
    TempDir dir;
    // Both files hold the same content, so equal bytes cannot be what makes two paths the same.
    write_file(dir / "a.zip", "x");
    write_file(dir / "other.zip", "x");
    std::filesystem::create_hard_link(dir / "a.zip", dir / "link.zip");
    EXPECT_TRUE(same_path(dir / "a.zip", dir / "link.zip"));
    EXPECT_FALSE(same_path(dir / "a.zip", dir / "other.zip"));
    // With one side absent there is no file to match, and the differing names decide.
    EXPECT_FALSE(same_path(dir / "a.zip", dir / "missing.zip"));
}

TEST(Records, MakeAbsoluteJournalPathAndIdentity) {
    EXPECT_EQ(make_absolute("").error().to_string(), "cannot make an empty path absolute");
#ifdef _WIN32
    // The system's full path name: "\\" separators, the drive kept.
    EXPECT_EQ(make_absolute("C:\\work\\a\\..\\b.zip").value(), Path(L"C:\\work\\b.zip"));
    // The trailing separator is dropped, except where the path is a bare root such as "C:\\",
    // which would mean something else without it.
    EXPECT_EQ(make_absolute("C:/work/dest/").value(), Path(L"C:\\work\\dest"));
    EXPECT_EQ(make_absolute("C:\\").value(), Path(L"C:\\"));
    EXPECT_EQ(make_absolute("C:\\w\u00E9rk\\x.zip").value(), Path(L"C:\\w\u00E9rk\\x.zip"));
#else
    // The ".." is resolved although the test creates no /work folder.
    EXPECT_EQ(make_absolute("/work/a/../b.zip").value(), Path("/work/b.zip"));
    // Dropping the trailing slash matters to path comparison, where "/work/dest/" and "/work/dest"
    // are unequal.
    EXPECT_EQ(make_absolute("/work/dest/").value(), Path("/work/dest"));
    EXPECT_EQ(make_absolute("/").value(), Path("/"));
#endif
    // The suffix is added after ".zip" instead of replacing it, so the journal keeps the full
    // archive name and lies in the same folder.
    EXPECT_EQ(journal_path_for("/x/a.zip"), Path("/x/a.zip.quarn-journal.json"));

    TempDir dir;
    write_file(dir / "a.zip", "zip");
    write_file(dir / "copy.zip", "zip");
    // The identity belongs to the file and not to its spelling: going through "./" yields the same
    // one, while a copy with equal content has another index.
    const Identity id = path_identity(dir / "a.zip").value();
    EXPECT_EQ(path_identity(dir.path() / "./a.zip").value(), id);
    EXPECT_NE(path_identity(dir / "copy.zip")->index, id.index);
    EXPECT_EQ(path_identity(dir / "missing").error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder.
// Neither dest() nor archive() exists until a test creates it.
class CheckDestination : public ::testing::Test {
protected:
    TempDir dir;
    Path dest() const { return dir / "dest"; }
    Path archive() const { return dir / "a.zip"; }
    // Turns success into an empty string, so accepted and refused sets of entries can be compared
    // the same way.
    std::string check(const std::vector<ArchiveEntry>& entries) const {
        const Status status = check_destination(dest(), entries, archive());
        return status ? "" : status.error().to_string();
    }
};

TEST_F(CheckDestination, ExistingItemsAndBlockingFiles) {
    ASSERT_TRUE(platform::make_folders(dest() / "sub"));
    write_file(dest() / "unrelated.txt", "x");
    write_file(dest() / "taken.txt", "x");
    // An existing folder may be reused and filled, and a file no member names does not matter, so
    // the destination need not be empty.
    EXPECT_EQ(check({file("new.txt"), folder("sub/"), file("sub/n.txt")}), "");
    EXPECT_EQ(check({file("taken.txt")}),
              "A destination file already exists. Choose an empty folder: " +
                  (dest() / "taken.txt").string());
    // The kinds need not match for a clash: a file member is refused over an existing folder, and
    // below, a folder member over an existing file.
    EXPECT_EQ(check({file("sub")}), "A destination file already exists. Choose an empty folder: " +
                                        (dest() / "sub").string());
    EXPECT_EQ(check({folder("taken.txt/")}),
              "A destination file already exists. Choose an empty folder: " +
                  (dest() / "taken.txt").string());
    // The file stands where a parent folder is needed, which has its own message. It names the
    // blocking file and not the member that wanted to pass through it.
    EXPECT_EQ(check({file("taken.txt/inner")}),
              "A file blocks destination path: " + (dest() / "taken.txt").string());
}

TEST_F(CheckDestination, DestinationMustBeAFolderAndMissingIsFine) {
    // Must run before the next step, which puts a file at the very path that has to be missing
    // here.
    EXPECT_EQ(check({file("x")}), "");
    EXPECT_FALSE(platform::metadata(dest())) << "the check creates nothing";
    write_file(dest(), "file");
    EXPECT_EQ(check({file("x")}), "The extraction destination must be a folder.");
}

TEST_F(CheckDestination, MemberNamedLikeTheArchiveOrItsJournal) {
    // Extracts into the folder that holds the archive. a.zip has not been written yet, so the
    // names alone have to settle the answer.
    const Status own_folder = check_destination(dir.path(), std::vector{file("A.ZIP")}, archive());
#ifdef _WIN32
    EXPECT_EQ(own_folder.error().to_string(),
              "An extracted file would overwrite the archive or recovery journal.");
#else
    // Another name on Linux: A.ZIP is written beside a.zip.
    EXPECT_TRUE(own_folder) << own_folder.error().to_string();
#endif
    // Another name of the archive's own file (a hard link) is the archive.
    write_file(archive(), "zip");
    // The archive has to exist by now, since the link is made to its file. "same.zip" shares no
    // spelling with it, so only file identity can reveal the overwrite.
    std::filesystem::create_hard_link(archive(), dir / "same.zip");
    const Status hard_link =
        check_destination(dir.path(), std::vector{file("same.zip")}, archive());
    EXPECT_EQ(hard_link.error().to_string(),
              "An extracted file would overwrite the archive or recovery journal.");
    std::filesystem::remove(dir / "same.zip");
    // No journal is ever written in this test: the name is reserved whether or not the file
    // exists.
    const Status journal =
        check_destination(dir.path(), std::vector{file("a.zip.quarn-journal.json")}, archive());
    EXPECT_EQ(journal.error().to_string(),
              "An extracted file would overwrite the archive or recovery journal.");

    // Every name the removal of stale journal temporaries would take, in any letter case,
    // and only beside the journal: elsewhere, or not quite that pattern, it is a name.
    for (const std::string_view name :
         {"a.zip.quarn-journal.json.0-0-0.tmp", "A.ZIP.QUARN-JOURNAL.JSON.12-345-6.TMP"}) {
        SCOPED_TRACE(name);
        const Status temporary =
            check_destination(dir.path(), std::vector{file(std::string(name))}, archive());
        // Ends the test if the name was accepted, before error() is called on a status that has
        // none.
        ASSERT_FALSE(temporary);
        EXPECT_EQ(temporary.error().to_string(),
                  "An extracted file would overwrite the archive or recovery journal.");
    }
    // Each name misses in one respect: it lies in a subfolder, has two number groups instead of
    // three, has a letter in place of a number, or belongs to another archive.
    for (const std::string_view name :
         {"sub/a.zip.quarn-journal.json.0-0-0.tmp", "a.zip.quarn-journal.json.0-0.tmp",
          "a.zip.quarn-journal.json.0-0-x.tmp", "b.zip.quarn-journal.json.0-0-0.tmp"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(check_destination(dir.path(), std::vector{file(std::string(name))}, archive()));
    }
}

TEST_F(CheckDestination, LinksAnywhereInTheAncestryAreRefusedBeforeAnythingExists) {
    ASSERT_TRUE(platform::make_folders(dir / "real"));
    // Creating a symlink can be refused by the system, for instance on Windows without the
    // privilege, so the test is skipped rather than failed.
    if (!make_symlink(dir / "real", dir / "via")) GTEST_SKIP() << kNoSymlinks;
    // The link sits in the middle of the path and nothing below it exists, so checking only the
    // destination itself would miss it. The message names the link, not the whole path.
    const Path through = dir / "via/deeper/dest";
    const Status status = check_destination(through, std::vector{file("x")}, archive());
    EXPECT_EQ(status.error().to_string(),
              "Symlinks and junctions are not supported: " + (dir / "via").string());
    // Looks through the real folder, where anything created by way of the link would have
    // appeared.
    EXPECT_FALSE(platform::metadata(dir / "real/deeper"));

    // A link inside the destination at a member's folder is refused for that member.
    ASSERT_TRUE(platform::make_folders(dest()));
    // The destination's own ancestry holds no link this time, so the refusal has to come from
    // walking the member's folders.
    ASSERT_TRUE(make_symlink(dir / "real", dest() / "inner"));
    EXPECT_EQ(check({file("inner/x")}),
              "Symlinks and junctions are not supported: " + (dest() / "inner").string());
}

TEST(RejectLinks, MissingItemsAreSkippedOtherFailuresReturned) {
    TempDir dir;
    // None of a, b or c exists, and a missing item cannot be a link, so the path passes.
    EXPECT_TRUE(reject_links(dir / "a/b/c"));
#ifdef _WIN32
    GTEST_SKIP() << "a folder without search permission is a POSIX mode";
#else
    ASSERT_TRUE(platform::make_folders(dir / "locked"));
    // Mode 0 removes search permission, so even asking about an entry inside fails. "x" is never
    // created, yet the answer must be the permission error and not a pass for a missing item.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    // Root bypasses permission bits, so the lookup would simply find nothing and the expected
    // error would not occur.
    if (::geteuid() != 0) {
        // Without search permission the metadata read fails for another reason than absence.
        EXPECT_EQ(reject_links(dir / "locked/x").error().to_string(), "Permission denied");
    }
#endif
}

}  // namespace
}  // namespace quarn::engine
