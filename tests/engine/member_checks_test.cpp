/*
 * Table-driven tests for check_reclaim_members, which decides from raw ZIP entries whether a
 * member list is accepted. Each row builds its entries with member(), passes them through
 * outcome() and compares the resulting text with the exact expected message. The rows also fix
 * precedence: catalogue rules cover the whole list first, then members are judged in order, file
 * type before compression method. No archive is written to disk.
 */
#include "engine/member_checks.hpp"

#include <gtest/gtest.h>

#include "engine/raw_entries.hpp"

namespace quarn::engine {
namespace {

using quarn::testing::EntryPlan;
using quarn::testing::raw_entry;
using zip_layout::RawEntry;

// Puts a Unix mode in the upper 16 bits of the external attributes: 0100644 is 0x81A4, so the
// result is 0x81A40000. The low half stays zero, so rows about the MS-DOS folder bit pass 0x10
// directly instead.
constexpr std::uint32_t mode(std::uint32_t unix_mode) {
    return unix_mode << 16;
}

// The defaults describe an unencrypted, deflated member with data, so a row names only what it
// varies. Size matters for pipes: a FIFO of size 0 is refused, one of size 3 is accepted.
RawEntry member(std::string name, std::uint32_t external_attr, std::uint16_t method = 8,
                std::uint16_t flags = 0, std::uint64_t size = 10) {
    EntryPlan plan;
    plan.name = std::move(name);
    plan.size = size;
    plan.external_attr = external_attr;
    plan.method = method;
    plan.flags = flags;
    return raw_entry(plan);
}

// Flattens success and failure into one string, so a row checks the full wording and any change to
// a message fails it.
std::string outcome(const std::vector<RawEntry>& entries) {
    const Status status = check_reclaim_members(entries);
    return status ? "ok" : status.error().to_string();
}

// The expected text is an owning string because rows build it by concatenation; the label is
// always a literal.
struct MemberCase {
    const char* what;
    std::vector<RawEntry> entries;
    std::string expected;  // "ok" or the whole error chain
};

TEST(CheckReclaimMembers, AcceptsAndRefusesMembers) {
    const std::string link = "Links and special file types are not supported: ";
    // Goes between the method number and the member name, as in "ZIP compression method 12" +
    // method + "x.bz2".
    const std::string method = " is not supported in Quarn v1 (stored/deflate only): ";
    const std::vector<MemberCase> cases = {
        {"empty list", {}, "ok"},
        {"regular file 0100644", {member("a.txt", mode(0100644))}, "ok"},
        {"folder 040755", {member("d/", mode(040755))}, "ok"},
        {"stored and deflated",
         {member("s", mode(0100644), 0), member("d", mode(0100644), 8)},
         "ok"},
        {"MS-DOS folder bit only, file name", {member("plain", 0x10)}, "ok"},
        {"MS-DOS folder bit only, folder name", {member("dir/", 0x10)}, "ok"},
        {"no attributes at all", {member("x", 0)}, "ok"},
        // 0x0FFF is the highest value that is not taken as a Unix mode.
        {"upper half 0x0FFF", {member("x", 0x0FFFu << 16)}, "ok"},
        {"symbolic link 0120777", {member("link", mode(0120777))}, link + "link"},
        {"empty FIFO, lowest mode value 0x1000",
         {member("fifo", 0x1000u << 16, 8, 0, 0)},
         link + "fifo"},
        // Info-ZIP records a pipe's mode for what it read from one (`echo hi | zip x.zip -`).
        {"FIFO holding data", {member("-", mode(010600), 0, 0, 3)}, "ok"},
        {"empty symbolic link", {member("link", mode(0120777), 0, 0, 0)}, link + "link"},
        {"socket with data", {member("sock", mode(0140755), 0, 0, 3)}, link + "sock"},
        {"character device", {member("tty", mode(020644))}, link + "tty"},
        {"block device", {member("sda", mode(060660))}, link + "sda"},
        {"socket", {member("sock", mode(0140755))}, link + "sock"},
        {"unassigned type 0170000", {member("odd", mode(0170644))}, link + "odd"},
        {"BZIP2",
         {member("x.bz2", mode(0100644), 12)},
         "ZIP compression method 12" + method + "x.bz2"},
        {"Deflate64", {member("y", mode(0100644), 9)}, "ZIP compression method 9" + method + "y"},
        {"largest method",
         {member("z", mode(0100644), 65535)},
         "ZIP compression method 65535" + method + "z"},
        {"link before a later method failure",
         {member("first", mode(0120777)), member("second", mode(0100644), 12)},
         link + "first"},
        {"method failure before a later link",
         {member("first", mode(0100644), 14), member("second", mode(0120777))},
         "ZIP compression method 14" + method + "first"},
        {"file type before method on one member",
         {member("both", mode(0120777), 12)},
         link + "both"},
        {"encrypted link: password message first",
         {member("link", mode(0120777), 12, 0x0001)},
         "Password-protected archives are not supported in Quarn v1."},
        {"encrypted member after a link: catalogue rules run first",
         {member("link", mode(0120777)), member("secret", mode(0100644), 8, 0x0001)},
         "Password-protected archives are not supported in Quarn v1."},
        {"catalogue error unchanged", {member("../x", mode(0120777))}, "Unsafe archive path: ../x"},
        {"duplicate names",
         {member("A.txt", mode(0100644)), member("a.TXT", mode(0100644))},
         "Duplicate archive path: a.TXT"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row by its label.
    for (const MemberCase& c : cases)
        EXPECT_EQ(outcome(c.entries), c.expected) << c.what;
}

TEST(CheckReclaimMembers, FolderWithPayloadFailsThroughCatalogueRules) {
    RawEntry folder = member("d/", mode(040755));
    // Set on the finished entry, not through member(): the table's "d/" row passes the default
    // size of 10 to member() and is still accepted.
    folder.size = 3;
    EXPECT_EQ(outcome({folder}), "A directory entry contains file payload: d/");
}

}  // namespace
}  // namespace quarn::engine
