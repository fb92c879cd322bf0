#include "engine/opening.hpp"

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "engine/job_helpers.hpp"
#include "engine/journal.hpp"
#include "engine/journal_fixtures.hpp"
#include "support/system_texts.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
using namespace quarn::testing;

// Ends in ": " because the cause is appended to it. It heads the errors of whatever was not
// recognised as a ZIP, including the BZIP2 and XZ refusals, so a damaged ZIP can surface under it
// as well.
constexpr std::string_view kTarContext =
    "Unsupported or damaged archive. Choose a ZIP or TAR archive.: ";
// A note, not an error: the TAR rows that open carry it, and a note that is not empty is also what
// makes the loop expect reclaim_compatible to be false.
constexpr std::string_view kTarNote =
    "Reclaim mode supports ZIP in v1. TAR extracts directly to the destination.";
// Heads only the refusals met while opening a single ZIP member, such as encryption, an
// unsupported method or a missing local header. File-type and catalogue refusals come without it.
constexpr std::string_view kCannotOpenEntry =
    "Cannot open ZIP entry. Encrypted or unsupported entries are not supported in v1.: ";
// Expected behind kTarContext, since these signatures are examined only after the file has failed
// to be a ZIP.
constexpr std::string_view kBzipXz =
    "BZIP2 and XZ archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.";
// One text for several causes: symbolic links, hard links, pax global headers and sparse files are
// all refused with it.
constexpr std::string_view kTarTypes = "TAR links and special file types are not supported";

// Two string_views cannot be joined with + directly, so both are copied into strings first.
std::string cat(std::string_view a, std::string_view b) {
    return std::string(a) + std::string(b);
}

// Replaces every "{dir}" in `text` with the test folder.
std::string expand(std::string text, const fs::path& dir) {
    // The search starts again from the front after each replacement, so the folder's path must not
    // contain the placeholder itself or the loop would not end.
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
        text.replace(at, 5, dir.string());
    // Joined paths use the system's separator.
    for (std::size_t at = text.find("{sep}"); at != std::string::npos; at = text.find("{sep}"))
        text.replace(at, 5, std::string(1, static_cast<char>(fs::path::preferred_separator)));
    return text;
}

// Hands the path back so that a row can create its file and return it in one expression. A literal
// passed directly ends at its first NUL; contents with NUL bytes must come as a std::string built
// with an explicit length.
fs::path write_bytes(const fs::path& path, std::string_view bytes) {
    write_file(path, bytes);
    return path;
}

// Returns the path for the same reason as write_bytes.
fs::path write_zip_at(const fs::path& path, const ZipPlan& plan) {
    write_zip(path, plan);
    return path;
}

// One stored and one deflated member, so the ordinary ZIP rows pass through both supported
// methods.
ZipPlan two_members() {
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"), deflated_member("b.txt", "beta beta beta")};
    return plan;
}

ZipPlan with_member(ZipMember member) {
    ZipPlan plan;
    plan.members = {std::move(member)};
    return plan;
}

// The high byte of made_by names the host system (3 is Unix), and on such a host the upper 16 bits
// of external hold the Unix mode. Rows vary the two separately to show which of them decides a
// member's file type.
ZipMember with_attributes(ZipMember member, std::uint16_t made_by, std::uint32_t external) {
    member.version_made_by = made_by;
    member.external_attr = external;
    return member;
}

// A journal for `archive` as a reclaim run would have left it.
Journal journal_for(const fs::path& archive) {
    // The sample supplies the catalogue, sizes and destination; only the source path and its
    // identity are replaced by real ones, so that the journal matches the file. The identity is
    // dereferenced unchecked, so the archive must exist before this is called.
    Journal journal = sample_journal(archive.parent_path());
    journal.source = archive;
    journal.source_identity = *path_identity(archive);
    return journal;
}

// A row of the table. A filled `error` makes it a refusal, and the fields after it are then not
// looked at. `make` may throw LinksUnavailable or PeersUnavailable to have its row skipped on a
// machine that lacks what it needs.
struct OpenCase {
    std::string label;
    std::function<fs::path(const fs::path& dir)> make;  // returns the path to open
    std::string error;  // the whole chain ("{dir}" expanded); empty: the open succeeds
    std::string format;
    std::vector<std::string> names;  // the catalogue, in order
    std::string note;                // "{dir}" expanded
    std::function<void(const ArchiveSummary&, const fs::path& dir)> check;
};

std::vector<OpenCase> open_cases() {
    std::vector<OpenCase> cases;
    const auto refuse = [&](std::string label, std::function<fs::path(const fs::path&)> make,
                            std::string error) {
        cases.push_back({std::move(label), std::move(make), std::move(error), "", {}, "", {}});
    };
    const auto accept =
        [&](std::string label, std::function<fs::path(const fs::path&)> make, std::string format,
            std::vector<std::string> names, std::string note,
            std::function<void(const ArchiveSummary&, const fs::path&)> check = {}) {
            cases.push_back({std::move(label), std::move(make), "", std::move(format),
                             std::move(names), std::move(note), std::move(check)});
        };

    // Recognition by content, never by name.
    refuse(
        "0-byte file", [](auto& d) { return write_bytes(d / "empty.zip", ""); },
        cat(kTarContext, "The file is empty"));
    accept(
        "two zero blocks are an empty TAR",
        [](auto& d) { return write_bytes(d / "empty.tar", std::string(1024, '\0')); }, "TAR", {},
        std::string(kTarNote), [](const ArchiveSummary& s, const fs::path&) {
            EXPECT_EQ(s.archive_size, 1024u);
            EXPECT_EQ(s.unpacked_size, 0u);
            EXPECT_EQ(s.file_count + s.folder_count + s.largest_entry, 0u);
            EXPECT_FALSE(s.reclaim_compatible);
        });
    refuse(
        "1-byte file", [](auto& d) { return write_bytes(d / "one", "x"); },
        cat(kTarContext, "TAR archive is truncated"));
    refuse(
        "511-byte file", [](auto& d) { return write_bytes(d / "short", std::string(511, 'q')); },
        cat(kTarContext, "TAR archive is truncated"));
    refuse(
        "1F 8B that is not gzip",
        [](auto& d) {
            return write_bytes(d / "x.tgz", std::string("\x1F\x8B\x07\x00\0\0\0\0\0\x03z", 11));
        },
        cat(kTarContext, "Unsupported gzip compression method"));
    refuse(
        "1F 8B alone", [](auto& d) { return write_bytes(d / "x.gz", "\x1F\x8B"); },
        cat(kTarContext, "gzip stream is truncated"));
    refuse(
        "damaged gzip whose bytes hold an end-record signature",
        [](auto& d) {
            return write_bytes(d / "x.tgz",
                               std::string("\x1F\x8B\x07\x00\0\0\0\0\0\x03PK\x05\x06", 14) +
                                   std::string(18, '\xFF'));
        },
        cat(kTarContext, "Unsupported gzip compression method"));
    refuse(
        "BZh named .zip",
        [](auto& d) { return write_bytes(d / "x.zip", "BZh91AY&SY and more bytes"); },
        cat(kTarContext, kBzipXz));
    refuse(
        "BZh alone", [](auto& d) { return write_bytes(d / "x.bz2", "BZh"); },
        cat(kTarContext, kBzipXz));
    refuse(
        "XZ signature, 6 bytes",
        [](auto& d) {
            return write_bytes(d / "x.txz", std::string("\xFD\x37\x7A\x58\x5A\x00", 6));
        },
        cat(kTarContext, kBzipXz));
    refuse(
        "XZ signature and more",
        [](auto& d) {
            return write_bytes(d / "x.xz", std::string("\xFD\x37\x7A\x58\x5A\x00\x00\x04", 8));
        },
        cat(kTarContext, kBzipXz));
    refuse(
        "5-byte XZ prefix is read as TAR",
        [](auto& d) { return write_bytes(d / "x.xz", "\xFD\x37\x7A\x58\x5A"); },
        cat(kTarContext, "TAR archive is truncated"));
    // Other formats say which they are, whatever the name; a signature cut short is
    // read as TAR.
    const auto unsupported = [](std::string_view format) {
        return std::string(format) +
               " archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.";
    };
    const std::vector<std::tuple<const char*, std::string, std::string>> signatures = {
        {"7z", std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), unsupported("7z")},
        {"RAR 4", std::string("Rar!\x1A\x07\x00\xCF", 8), unsupported("RAR")},
        {"RAR 5", std::string("Rar!\x1A\x07\x01\x00", 8), unsupported("RAR")},
        {"zstd", std::string("\x28\xB5\x2F\xFD\x24\x05", 6), unsupported("Zstandard (zstd)")},
        {"lzip", std::string("LZIP\x01\x0C", 6), unsupported("lzip")},
        {"Unix compress", std::string("\x1F\x9D\x90", 3), unsupported("Unix compress (.Z)")},
        {"7z cut short", std::string("7z\xBC\xAF\x27", 5), "TAR archive is truncated"},
        {"LZIP without its version", std::string("LZIP\x02", 5), "TAR archive is truncated"},
    };
    for (const auto& signature : signatures) {
        const std::string bytes = std::get<1>(signature);
        refuse(
            std::get<0>(signature), [bytes](auto& d) { return write_bytes(d / "x.tar", bytes); },
            cat(kTarContext, std::get<2>(signature)));
    }
    accept(
        "ZIP named .tar opens as ZIP",
        [](auto& d) { return write_zip_at(d / "really.tar", two_members()); }, "ZIP",
        {"a.txt", "b.txt"}, "",
        [](const ArchiveSummary& s, const fs::path&) {
            EXPECT_TRUE(s.reclaim_compatible);
            EXPECT_FALSE(s.recovery_pending);
            EXPECT_FALSE(s.recovery_destination);
        });
    // A file that is plainly a ZIP but that the ZIP reader refuses is no TAR either: the
    // ZIP reader's refusal is the cause, not the TAR reader's.
    refuse(
        "ZIP without its end record",
        [](auto& d) {
            Bytes bytes = zip_bytes(two_members());
            bytes.resize(bytes.size() - 22);
            return write_bytes(d / "cut.zip", std::string(bytes.begin(), bytes.end()));
        },
        cat(kTarContext, "Not a ZIP archive: no end of central directory record"));
    refuse(
        "ZIP whose end record points past the file, without its first member",
        [](auto& d) {
            ZipPlan plan = two_members();
            plan.end.directory_offset = 0x7FFFFFF0;
            Bytes bytes = zip_bytes(plan);
            bytes.erase(bytes.begin(), bytes.begin() + 4);
            return write_bytes(d / "far.zip", std::string(bytes.begin(), bytes.end()));
        },
        cat(kTarContext, "ZIP central directory not found"));
    refuse(
        "ZIP whose last end record declares a comment longer than what follows",
        [](auto& d) {
            ZipPlan plan = two_members();
            plan.end.comment_length = 1;
            const Bytes bytes = zip_bytes(plan);
            return write_bytes(d / "cut-comment.zip", std::string(bytes.begin(), bytes.end()));
        },
        cat(kTarContext,
            "ZIP archive is damaged or ambiguous: its end record declares a comment longer than "
            "the bytes that follow it"));

    accept(
        "TAR whose last member is a ZIP",
        [](auto& d) {
            const Bytes inner = zip_bytes(two_members());
            return write_bytes(
                d / "outer.tar",
                tar_bytes({tar_file("a.txt", "alpha"),
                           tar_file("inner.zip", std::string(inner.begin(), inner.end()))}));
        },
        "TAR", {"a.txt", "inner.zip"}, std::string(kTarNote));
    accept(
        "ZIP behind a self-extractor stub",
        [](auto& d) {
            ZipPlan plan = two_members();
            plan.prefix = to_bytes("MZ" + std::string(998, '\x90'));
            return write_zip_at(d / "sfx.exe", plan);
        },
        "ZIP", {"a.txt", "b.txt"}, "SFX and prefixed ZIP archives cannot be reclaimed");

    // ZIP members: the reader's refusals, then the file-type check.
    refuse(
        "Unix symbolic link member",
        [](auto& d) {
            return write_zip_at(d / "link.zip",
                                with_member(with_attributes(stored_member("link", "target"), 0x031E,
                                                            0120777u << 16)));
        },
        "Links and special file types are not supported: link");
    refuse(
        "Unix FIFO member",
        [](auto& d) {
            return write_zip_at(
                d / "fifo.zip",
                with_member(with_attributes(stored_member("pipe", ""), 0x031E, 0010644u << 16)));
        },
        "Links and special file types are not supported: pipe");
    refuse(
        "ZIP member name longer than Windows allows",
        [](auto& d) {
            return write_zip_at(d / "long.zip",
                                with_member(stored_member("dir/" + std::string(300, 'n'), "x")));
        },
        "Filename is incompatible with Windows: dir/" + std::string(76, 'n') + "\u2026");
    accept(
        "Unix FIFO member with data, as zip writes what it reads from a pipe",
        [](auto& d) {
            return write_zip_at(d / "dump.zip", with_member(with_attributes(
                                                    stored_member("-", "hi\n"), 0x031E,
                                                    0010600u << 16)));
        },
        "ZIP", {"-"}, "");
    refuse(
        "Unix character device member with data",
        [](auto& d) {
            return write_zip_at(
                d / "dev.zip",
                with_member(with_attributes(stored_member("tty", "x"), 0x031E, 0020644u << 16)));
        },
        "Links and special file types are not supported: tty");
    // The listing decides file types by the host that wrote the attributes and lets
    // these pass; reclaim reads the upper half as a mode whoever wrote it and would refuse
    // them, so the note says so before a run is started.
    accept(
        "MS-DOS member with link-like upper attribute bits",
        [](auto& d) {
            ZipPlan plan;
            plan.members = {with_attributes(stored_member("f.txt", "dos"), 0x0014, 0xA1FF0020),
                            with_attributes(directory_member("d/"), 0x0014, 0x10)};
            return write_zip_at(d / "dos.zip", plan);
        },
        "ZIP", {"f.txt", "d/"}, "Links and special file types are not supported: f.txt");
    accept(
        "Link bits from a host without Unix modes are not checked",
        [](auto& d) {
            return write_zip_at(
                d / "ntfs.zip",
                with_member(with_attributes(stored_member("n.txt", "x"), 0x0B14, 0120777u << 16)));
        },
        "ZIP", {"n.txt"}, "Links and special file types are not supported: n.txt");
    refuse(
        "encrypted member",
        [](auto& d) {
            ZipMember secret = stored_member("secret.txt", "not really");
            secret.flags = 1;
            ZipPlan plan;
            plan.members = {stored_member("plain.txt", "p"), secret};
            return write_zip_at(d / "enc.zip", plan);
        },
        cat(kCannotOpenEntry, "ZIP member is encrypted: secret.txt"));
    refuse(
        "method 12 (BZIP2) member, even if it is a link",
        [](auto& d) {
            ZipMember member =
                with_attributes(stored_member("b.bin", "BZh9"), 0x031E, 0120777u << 16);
            member.method = 12;
            return write_zip_at(d / "bz.zip", with_member(member));
        },
        cat(kCannotOpenEntry, "Unsupported ZIP compression method 12: b.bin"));
    refuse(
        "member without its local header",
        [](auto& d) {
            ZipMember member = stored_member("a.txt", "alpha");
            member.local.signature = 0x12345678;
            return write_zip_at(d / "nolocal.zip", with_member(member));
        },
        cat(kCannotOpenEntry, "ZIP local header is missing: a.txt"));

    // The catalogue rules; ZIP errors come unwrapped.
    refuse(
        "unsafe ZIP name",
        [](auto& d) {
            return write_zip_at(d / "evil.zip", with_member(stored_member("../x", "x")));
        },
        "Unsafe archive path: ../x");
    refuse(
        "ZIP names that collide",
        [](auto& d) {
            ZipPlan plan;
            plan.members = {stored_member("a.txt", "1"), stored_member("A.TXT", "2")};
            return write_zip_at(d / "dup.zip", plan);
        },
        "Duplicate archive path: A.TXT");
    refuse(
        "ZIP folder with payload",
        [](auto& d) {
            ZipMember folder = stored_member("d/", "payload");
            folder.external_attr = 0x41ED0010;
            return write_zip_at(d / "payload.zip", with_member(folder));
        },
        "A directory entry contains file payload: d/");

    // Info-ZIP zip on Linux stores the UTF-8 bytes of file names without flag bit 11;
    // unzip, bsdtar and 7-Zip read them as UTF-8 because the host system is Unix.
    accept(
        "Info-ZIP zip under a UTF-8 locale",
        [](auto& d) {
            fs::create_directory(d / "src");
            write_file(d / "src" / "\u00dcbersicht.txt", "u");
            write_file(d / "src" / "\u65e5\u672c\u8a9e.txt", "j");
            if (!peers_available()) throw PeersUnavailable{};
            const auto made = run_command(
                "cd " + shell_quote((d / "src").string()) +
                " && LC_ALL=C.UTF-8 zip -q -r ../a.zip \u00dcbersicht.txt \u65e5\u672c\u8a9e.txt");
            EXPECT_EQ(made.status, 0) << made.output;
            return d / "a.zip";
        },
        "ZIP", {"\u00dcbersicht.txt", "\u65e5\u672c\u8a9e.txt"}, "");

    // Reclaim notes: the open succeeds, reclaim is not offered.
    accept(
        "one trailing byte fails the strict layout",
        [](auto& d) {
            ZipPlan plan = two_members();
            plan.trailing = {0};
            return write_zip_at(d / "trailing.zip", plan);
        },
        "ZIP", {"a.txt", "b.txt"}, "ZIP end record is missing, or trailing data is present",
        [](const ArchiveSummary& s, const fs::path&) { EXPECT_FALSE(s.reclaim_compatible); });
    accept(
        "archive reached through a symlinked folder",
        [](auto& d) {
            fs::create_directory(d / "real");
            write_zip(d / "real" / "a.zip", two_members());
            symlink_or_skip_row(d / "real", d / "linked");
            return d / "linked" / "a.zip";
        },
        "ZIP", {"a.txt", "b.txt"}, "Symlinks and junctions are not supported: {dir}{sep}linked",
        [](const ArchiveSummary& s, const fs::path&) { EXPECT_FALSE(s.reclaim_compatible); });
    accept(
        "symlink note replaces the layout note",
        [](auto& d) {
            fs::create_directory(d / "real");
            ZipPlan plan = two_members();
            plan.trailing = {0};
            write_zip(d / "real" / "a.zip", plan);
            symlink_or_skip_row(d / "real", d / "linked");
            return d / "linked" / "a.zip";
        },
        "ZIP", {"a.txt", "b.txt"}, "Symlinks and junctions are not supported: {dir}{sep}linked");
    accept(
        "hard-linked ZIP",
        [](auto& d) {
            write_zip(d / "a.zip", two_members());
            fs::create_hard_link(d / "a.zip", d / "twin.zip");
            return d / "a.zip";
        },
        "ZIP", {"a.txt", "b.txt"}, "Hard-linked source archives support standard extraction only.",
        [](const ArchiveSummary& s, const fs::path&) { EXPECT_FALSE(s.reclaim_compatible); });

    // A recovery journal beside the archive.
    accept(
        "journal summary",
        [](auto& d) {
            write_zip(d / "archive.zip", two_members());
            EXPECT_TRUE(
                write_journal(journal_path_for(d / "archive.zip"), journal_for(d / "archive.zip")));
            return d / "archive.zip";
        },
        "ZIP", {"docs/", "docs/a.txt", "b.bin"}, "",
        [](const ArchiveSummary& s, const fs::path& dir) {
            EXPECT_TRUE(s.recovery_pending);
            EXPECT_TRUE(s.reclaim_compatible);
            EXPECT_EQ(s.recovery_destination, dir / "out");
            EXPECT_EQ(s.original_size, 200'000u);
            EXPECT_EQ(s.archive_size, fs::file_size(dir / "archive.zip"));
            EXPECT_EQ(s.unpacked_size, 5u + 4096u);
            EXPECT_EQ(s.file_count, 2u);
            EXPECT_EQ(s.folder_count, 1u);
            EXPECT_EQ(s.largest_entry, 4096u);
            EXPECT_EQ(s.entries[1], (ArchiveEntry{"docs/a.txt", 5, 3, false, false}));
        });
    refuse(
        "journal of another file",
        [](auto& d) {
            write_zip(d / "archive.zip", two_members());
            EXPECT_TRUE(
                write_journal(journal_path_for(d / "archive.zip"), journal_for(d / "archive.zip")));
            fs::copy_file(d / "archive.zip", d / "copy.zip");
            fs::rename(d / "copy.zip", d / "archive.zip");
            return d / "archive.zip";
        },
        "Archive identity does not match its recovery journal");

    // TAR and TAR.GZ.
    const std::vector<TarEntry> plain = {tar_folder("docs/"), tar_file("docs/a.txt", "alpha"),
                                         tar_file("b.txt", "beta")};
    accept(
        "TAR", [plain](auto& d) { return write_bytes(d / "x.tar", tar_bytes(plain)); }, "TAR",
        {"docs/", "docs/a.txt", "b.txt"}, std::string(kTarNote),
        [](const ArchiveSummary& s, const fs::path&) {
            EXPECT_EQ(s.entries[0], (ArchiveEntry{"docs/", 0, 0, true, false}));
            EXPECT_EQ(s.entries[1], (ArchiveEntry{"docs/a.txt", 5, 5, false, false}));
        });
    accept(
        "TAR without end blocks",
        [plain](auto& d) { return write_bytes(d / "x.tar", tar_bytes(plain, false)); }, "TAR",
        {"docs/", "docs/a.txt", "b.txt"}, std::string(kTarNote));
    accept(
        "TAR.GZ named .zip",
        [plain](auto& d) { return write_bytes(d / "x.zip", gzip_bytes(tar_bytes(plain))); }, "TAR",
        {"docs/", "docs/a.txt", "b.txt"}, std::string(kTarNote));
    accept(
        "TAR.GZ of two gzip members",
        [](auto& d) {
            const std::string tar = tar_bytes({tar_file("one.txt", "1"), tar_file("two.txt", "2")});
            return write_bytes(d / "multi.tgz",
                               gzip_bytes(tar.substr(0, 700)) + gzip_bytes(tar.substr(700)));
        },
        "TAR", {"one.txt", "two.txt"}, std::string(kTarNote));
    refuse(
        "TAR.GZ with a wrong trailer CRC",
        [plain](auto& d) {
            std::string gz = gzip_bytes(tar_bytes(plain));
            gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x55);
            return write_bytes(d / "crc.tgz", gz);
        },
        cat(kTarContext, "gzip CRC-32 mismatch"));
    // Bytes after the last gzip member: ignored once the TAR has ended with its
    // end-of-archive blocks (as gzip, GNU tar and bsdtar ignore them); without those
    // blocks the archive may be cut short, and is refused. Every member is still read.
    accept(
        "TAR.GZ followed by other bytes",
        [plain](auto& d) {
            return write_bytes(d / "tail.tgz", gzip_bytes(tar_bytes(plain)) + "trailing text");
        },
        "TAR", {"docs/", "docs/a.txt", "b.txt"}, std::string(kTarNote));
    accept(
        "TAR.GZ of two gzip members followed by other bytes",
        [](auto& d) {
            const std::string tar = tar_bytes({tar_file("one.txt", "1"), tar_file("two.txt", "2")});
            return write_bytes(d / "multi.tgz", gzip_bytes(tar.substr(0, 700)) +
                                                    gzip_bytes(tar.substr(700)) + "junk\n");
        },
        "TAR", {"one.txt", "two.txt"}, std::string(kTarNote));
    accept(
        "gzip -c t.tar > t.tgz; echo junk >> t.tgz",
        [](auto& d) {
            fs::create_directories(d / "src" / "sub");
            write_file(d / "src" / "a.txt", "alpha");
            write_file(d / "src" / "sub" / "b.txt", "beta");
            if (!peers_available()) throw PeersUnavailable{};
            const std::string in = "cd " + shell_quote(d.string()) + " && ";
            const auto made = run_command(in +
                                          "tar --sort=name -cf t.tar src && gzip -c t.tar > "
                                          "t.tgz && echo junk >> t.tgz");
            EXPECT_EQ(made.status, 0) << made.output;
            return d / "t.tgz";
        },
        "TAR", {"src/", "src/a.txt", "src/sub/", "src/sub/b.txt"}, std::string(kTarNote));
    refuse(
        "TAR.GZ without end blocks followed by other bytes",
        [plain](auto& d) {
            return write_bytes(d / "cut.tgz", gzip_bytes(tar_bytes(plain, false)) + "junk\n");
        },
        cat(kTarContext, "gzip stream has trailing data that is not a gzip member"));
    refuse(
        "TAR.GZ whose end blocks are cut, followed by other bytes",
        [plain](auto& d) {
            const std::string tar = tar_bytes(plain);
            return write_bytes(d / "half.tgz",
                               gzip_bytes(tar.substr(0, tar.size() - 1000)) + "junk\n");
        },
        cat(kTarContext, "gzip stream has trailing data that is not a gzip member"));

    // Names written by `tar czf x.tgz -C dir .`: "./", "./a.txt", "./sub/b.txt". The
    // catalogue drops the leading "./" and the entry for the root itself; ".." anywhere
    // and "." anywhere else stay unsafe.
    accept(
        "GNU tar of a folder's contents",
        [](auto& d) {
            fs::create_directories(d / "src" / "sub");
            write_file(d / "src" / "a.txt", "alpha");
            write_file(d / "src" / "sub" / "b.txt", "beta");
            if (!peers_available()) throw PeersUnavailable{};
            const auto made =
                run_command("tar --sort=name -czf " + shell_quote((d / "x.tgz").string()) + " -C " +
                            shell_quote((d / "src").string()) + " .");
            EXPECT_EQ(made.status, 0) << made.output;
            return d / "x.tgz";
        },
        "TAR", {"a.txt", "sub/", "sub/b.txt"}, std::string(kTarNote),
        [](const ArchiveSummary& s, const fs::path&) {
            EXPECT_EQ(s.entries[2], (ArchiveEntry{"sub/b.txt", 4, 4, false, false}));
            EXPECT_EQ(s.folder_count, 1u);
        });
    accept(
        "TAR names with leading ./ and root entries",
        [](auto& d) {
            return write_bytes(
                d / "dots.tar",
                tar_bytes({tar_folder("./"), tar_folder("."), tar_file("./a.txt", "a"),
                           tar_folder("././sub/"), tar_file("./sub/b.txt", "b"),
                           tar_file("./.profile", "p")}));
        },
        "TAR", {"a.txt", "sub/", "sub/b.txt", ".profile"}, std::string(kTarNote));
    for (const auto& named : std::vector<std::pair<std::string, std::string>>{
             {"./../x", "Unsafe archive path: ../x"},
             {"./a/./b", "Unsafe archive path: a/./b"},
             {"a/./b", "Unsafe archive path: a/./b"},
             {".//x", "Unsafe archive path: /x"},
             {"./", "Unsafe archive path: ./"},  // a file cannot be the root
         }) {
        const std::string name = named.first;
        refuse(
            "TAR file " + name,
            [name](auto& d) {
                return write_bytes(d / "bad.tar", tar_bytes({tar_file(name, "x")}));
            },
            cat(kTarContext, named.second));
    }

    // A folder header with a size: GNU tar and Python read no data after it, libarchive
    // reads the size; refused either way, before anything after it is read.
    refuse(
        "TAR folder with a size and its data",
        [](auto& d) {
            TarEntry folder = tar_folder("d/");
            folder.data = "12345";
            return write_bytes(d / "d.tar", tar_bytes({folder, tar_file("d/a.txt", "a")}));
        },
        cat(kTarContext, "A directory entry contains file payload: d/"));
    refuse(
        "TAR folder with a size and no data",
        [](auto& d) {
            TarEntry folder = tar_folder("d/");
            folder.size = 5;
            return write_bytes(d / "d.tar", tar_bytes({folder, tar_file("d/a.txt", "a")}));
        },
        cat(kTarContext, "A directory entry contains file payload: d/"));
    refuse(
        "TAR root folder with a size",
        [](auto& d) {
            TarEntry folder = tar_folder("./");
            folder.size = 512;
            return write_bytes(d / "d.tar", tar_bytes({folder, tar_file("a.txt", "a")}));
        },
        cat(kTarContext, "Unsafe archive path: ./"));
    accept(
        "PAX global header with a comment, as git archive writes",
        [](auto& d) {
            return write_bytes(d / "g.tar", tar_bytes({pax_header('g', {{"comment", "hello"}}),
                                                       tar_file("a.txt", "a")}));
        },
        "TAR", {"a.txt"}, std::string(kTarNote));
    refuse(
        "PAX global header naming every member",
        [](auto& d) {
            return write_bytes(d / "g.tar", tar_bytes({pax_header('g', {{"path", "same"}}),
                                                       tar_file("a.txt", "a")}));
        },
        cat(kTarContext,
            "Unsafe TAR global header: it sets one path or link path for every entry"));
    accept(
        "PAX path record renames the next entry",
        [](auto& d) {
            return write_bytes(d / "x.tar",
                               tar_bytes({pax_header('x', {{"path", "caf\u00e9/long.txt"}}),
                                          tar_file("short", "a")}));
        },
        "TAR", {"caf\u00e9/long.txt"}, std::string(kTarNote));
    refuse(
        "TAR symbolic link",
        [](auto& d) {
            TarEntry link = tar_file("link", "");
            link.type = '2';
            link.link = "a.txt";
            return write_bytes(d / "l.tar", tar_bytes({tar_file("a.txt", "a"), link}));
        },
        cat(kTarContext, kTarTypes));
    refuse(
        "TAR hard link with a bogus size",
        [](auto& d) {
            TarEntry link = tar_file("hard", "");
            link.type = '1';
            link.size = 4096;
            return write_bytes(d / "h.tar", tar_bytes({link}));
        },
        cat(kTarContext, kTarTypes));
    refuse(
        "non-UTF-8 TAR name",
        [](auto& d) { return write_bytes(d / "n.tar", tar_bytes({tar_file("caf\xE9.txt", "x")})); },
        cat(kTarContext,
            "Non-Unicode TAR filenames are not supported: invalid UTF-8 sequence at byte 3"));
    refuse(
        "unsafe TAR name",
        [](auto& d) { return write_bytes(d / "u.tar", tar_bytes({tar_file("../x", "x")})); },
        cat(kTarContext, "Unsafe archive path: ../x"));
    refuse(
        "TAR header checksum",
        [](auto& d) {
            TarEntry entry = tar_file("a.txt", "a");
            entry.bad_checksum = true;
            return write_bytes(d / "c.tar", tar_bytes({entry}));
        },
        cat(kTarContext, "TAR header checksum mismatch"));
    refuse(
        "TAR data cut short",
        [](auto& d) {
            const std::string tar = tar_bytes({tar_file("a.txt", std::string(2000, 'a'))});
            return write_bytes(d / "cut.tar", tar.substr(0, 1024));
        },
        cat(kTarContext, "TAR archive is truncated"));

    // Paths.
    refuse(
        "missing file", [](auto& d) { return d / "absent.zip"; },
        quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
    return cases;
}

// Works through the table in order. The ASSERT lines leave the whole test, so a row that opens
// when it should not, or the reverse, also hides the rows after it; a mismatch in an EXPECT lets
// the loop go on.
TEST(OpenArchive, RecognisesRefusesAndNotes) {
    for (const OpenCase& c : open_cases()) {
        SCOPED_TRACE(c.label);
        // A new folder for each row, which lets rows reuse names such as x.tar and keeps one row's
        // journal from lying beside another's archive.
        const TempDir dir;
        fs::path path;
        try {
            path = c.make(dir.path());
        } catch (const LinksUnavailable&) {
            // Printed by hand in the style of a skipped test, because GTEST_SKIP would return from
            // the function and drop the remaining rows too.
            std::printf("[  SKIPPED ] %s: %s\n", c.label.c_str(), kNoSymlinks);
            continue;
        } catch (const PeersUnavailable&) {
            std::printf("[  SKIPPED ] %s: %s\n", c.label.c_str(), kNoPeers);
            continue;
        }
        // Read before the open, to prove afterwards that a refusal left the journal as it was. An
        // empty string stands for "no journal", and the comparison is then left out.
        const std::string journal_before =
            fs::exists(journal_path_for(path)) ? read_file(journal_path_for(path)) : std::string();
        const auto opened = open_archive(path.string());
        if (!c.error.empty()) {
            ASSERT_FALSE(opened) << "opened as " << format_name(opened->format);
            EXPECT_EQ(opened.error().to_string(), expand(c.error, dir.path()));
            if (!journal_before.empty()) {
                EXPECT_EQ(read_file(journal_path_for(path)), journal_before);
            }
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().to_string();
        EXPECT_EQ(format_name(opened->format), c.format);
        std::vector<std::string> names;
        // The names are compared as a sequence, so the order of the catalogue matters as much as
        // its contents.
        for (const ArchiveEntry& entry : opened->entries)
            names.push_back(entry.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(opened->reclaim_note, expand(c.note, dir.path()));
        // Compatibility is derived and not stored in the row: a ZIP with no note can be reclaimed,
        // and everything else cannot. An archive barred from reclaim without a reason given would
        // fail here.
        EXPECT_EQ(opened->reclaim_compatible, c.format == "ZIP" && c.note.empty());
        // The path comes back as it was passed in, so a linked folder on the way is not replaced
        // by its target.
        EXPECT_EQ(opened->path, path);
        // Most rows give no check, and calling an empty std::function would throw.
        if (c.check) c.check(*opened, dir.path());
    }
}

TEST(OpenArchive, EmptyPathIsRefused) {
    // Fails while the path is being made absolute, so the message is about the path and not about
    // a missing file.
    const auto opened = open_archive("");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "cannot make an empty path absolute");
}

TEST(OpenArchive, AMissingArchiveGivesTheSystemTextAndNamesThePathAsSubject) {
    const TempDir dir;
    const auto opened = open_archive((dir / "nosuch.zip").string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileNotFound));
    // Callers can recognise a missing file by this and need not compare the message, whose wording
    // depends on the system.
    EXPECT_TRUE(opened.error().is_not_found());
    // The text does not contain the path; the subject carries it. The pointer may be null, so this
    // has to stop the test before the next lines follow it.
    ASSERT_NE(opened.error().subject(), nullptr);
    EXPECT_EQ(opened.error().subject()->operation, FileOperation::Open);
    EXPECT_EQ(opened.error().subject()->path, dir / "nosuch.zip");
}

TEST(OpenArchive, RelativePathIsMadeAbsolute) {
    const TempDir dir;
    fs::create_directory(dir / "sub");
    write_zip(dir / "a.zip", two_members());
    // The current folder belongs to the whole process. It is put back right after the call and
    // before the first ASSERT, so that a failure cannot leave later tests inside a folder that is
    // about to be deleted.
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "sub");
    // Seen from dir/sub this climbs to dir, enters sub, stays there for ".", climbs again and ends
    // at dir/a.zip. The summary must hold that shortened form, without any dots left in it.
    const auto opened = open_archive("../sub/./../a.zip");
    fs::current_path(previous);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(opened->path, dir / "a.zip");
    EXPECT_EQ(opened->display_name, "a.zip");
}

TEST(OpenArchive, SummaryCountsAndSizes) {
    const TempDir dir;
    ZipPlan plan;
    // One member of each kind that counts differently: a folder, a stored file, a deflated one and
    // an empty one. The empty file adds nothing to the sizes but does count as a file, which gives
    // three files and one folder.
    plan.members = {directory_member("docs/"), stored_member("docs/a.txt", "alpha"),
                    deflated_member("b.txt", std::string(3000, 'b')),
                    stored_member("empty.txt", "")};
    write_zip(dir / "counts.zip", plan);
    const auto s = open_archive((dir / "counts.zip").string());
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->display_name, "counts.zip");
    EXPECT_EQ(s->format, ArchiveFormat::Zip);
    EXPECT_EQ(s->archive_size, fs::file_size(dir / "counts.zip"));
    // Without a journal there is no earlier size to report, so both fields hold the present one.
    EXPECT_EQ(s->original_size, s->archive_size);
    EXPECT_EQ(s->unpacked_size, 5u + 3000u);
    EXPECT_EQ(s->file_count, 3u);
    EXPECT_EQ(s->folder_count, 1u);
    EXPECT_EQ(s->largest_entry, 3000u);
    // Has to be an ASSERT, because the lines below index into the entries.
    ASSERT_EQ(s->entries.size(), 4u);
    EXPECT_EQ(s->entries[0], (ArchiveEntry{"docs/", 0, 0, true, false}));
    // The plan holds this member's data already deflated, so its length is the packed size to
    // expect, against 3000 bytes unpacked.
    EXPECT_EQ(s->entries[2].compressed_size, plan.members[2].data.size());
    EXPECT_EQ(s->entries[2].size, 3000u);
}

// Reclaim takes members from the end of the file; the window follows it by file order,
// which the summary gives where the directory lists the members otherwise.
TEST(OpenArchive, TheFileOrderIsGivenWhereTheDirectoryDiffers) {
    const TempDir dir;
    ZipPlan plan;
    plan.members = {stored_member("a.txt", "alpha"), stored_member("b.txt", "bravo"),
                    stored_member("c.txt", "charlie")};
    write_zip(dir / "in-order.zip", plan);
    const auto in_order = open_archive((dir / "in-order.zip").string());
    ASSERT_TRUE(in_order) << in_order.error().to_string();
    EXPECT_TRUE(in_order->file_order.empty());

    plan.central_order = {2, 0, 1};  // c, a, b
    write_zip(dir / "listed-otherwise.zip", plan);
    const auto otherwise = open_archive((dir / "listed-otherwise.zip").string());
    ASSERT_TRUE(otherwise) << otherwise.error().to_string();
    EXPECT_TRUE(otherwise->reclaim_compatible) << otherwise->reclaim_note;
    EXPECT_EQ(otherwise->entries[0].name, "c.txt");
    EXPECT_EQ(otherwise->file_order, (std::vector<std::size_t>{1, 2, 0}));

    // A run stopped before its first cut leaves a journal whose pending members are the
    // directory's; the recovery summary still gives them in file order, which the
    // resumed run follows.
    Journal journal = sample_step_journal(dir.path());
    journal.source = dir / "listed-otherwise.zip";
    journal.source_identity = *path_identity(journal.source);
    journal.transaction.reset();
    journal.done_entries = journal.done_files = journal.done_bytes = 0;
    ASSERT_TRUE(write_journal(journal_path_for(journal.source), journal));
    const auto resumed = open_archive(journal.source.string());
    ASSERT_TRUE(resumed) << resumed.error().to_string();
    EXPECT_TRUE(resumed->recovery_pending);
    std::vector<std::string> in_file_order;
    for (std::size_t rank = 0; rank < resumed->entries.size(); ++rank)
        in_file_order.push_back(
            resumed->entries[resumed->file_order.empty() ? rank : resumed->file_order.at(rank)].name);
    EXPECT_EQ(in_file_order, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(BuildSummary, RefusesSizesBeyondSixtyFourBits) {
    const TempDir dir;
    write_file(dir / "a.zip", "x");
    // This is 2^63. Two of them add up to 2^64, one more than 64 bits can hold, and an unchecked
    // sum would wrap round to 0.
    const std::uint64_t half = (UINT64_MAX / 2) + 1;
    const std::vector<ArchiveEntry> entries = {{"a", half, 1, false, false},
                                               {"b", half, 1, false, false}};
    const auto summary =
        build_summary(dir / "a.zip", entries, ArchiveFormat::Zip, "", false, std::nullopt);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().to_string(), "Archive sizes exceed supported limits");

    // The largest total that still fits: 2^63 plus 2^63 - 1 is exactly UINT64_MAX. Together with
    // the refusal above it pins the limit to the byte.
    const auto fits = build_summary(dir / "a.zip", {entries[0], {"c", half - 1, 1, false, false}},
                                    ArchiveFormat::Zip, "", false, std::nullopt);
    ASSERT_TRUE(fits) << fits.error().to_string();
    EXPECT_EQ(fits->unpacked_size, UINT64_MAX);
    EXPECT_EQ(fits->largest_entry, half);
}

TEST(BuildSummary, ValidatesTheEntriesAgain) {
    const TempDir dir;
    write_file(dir / "a.zip", "x");
    // The entries are handed over directly, with no reader in between to have checked them. The
    // name would resolve to "b", inside the destination, and is still refused, because ".." is not
    // allowed anywhere in a path.
    const auto summary = build_summary(dir / "a.zip", {{"a/../b", 1, 1, false, false}},
                                       ArchiveFormat::Zip, "", true, std::nullopt);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().to_string(), "Unsafe archive path: a/../b");
}

// GNU tar writes names over 100 bytes as ././@LongLink 'L' records.
TEST(OpenArchive, ListsGnuLongNames) {
    QUARN_REQUIRE_PEERS();
    const TempDir dir;
    // The folder name fits a TAR header at 91 bytes with its slash. The file's full path is 90 + 1
    // + 84 = 175 bytes, over the limit of 100, so tar has to write a long-name record for it.
    const std::string folder(90, 'f');
    const std::string leaf = std::string(80, 'n') + ".txt";
    fs::create_directories(dir / "src" / folder);
    write_file(dir / "src" / folder / leaf, "long");
    const auto made =
        run_command("tar --format=gnu -cf " + shell_quote((dir / "gnu.tar").string()) + " -C " +
                    shell_quote((dir / "src").string()) + " " + shell_quote(folder));
    ASSERT_EQ(made.status, 0);
    // Makes sure that tar really used the long-name record; without it the test would pass and
    // prove nothing about reading one.
    ASSERT_NE(read_file(dir / "gnu.tar").find("././@LongLink"), std::string::npos);
    const auto s = open_archive((dir / "gnu.tar").string());
    ASSERT_TRUE(s) << s.error().to_string();
    // The folder and the file only: the long-name record lends its name to the entry after it and
    // is not listed itself.
    ASSERT_EQ(s->entries.size(), 2u);
    EXPECT_EQ(s->entries[0], (ArchiveEntry{folder + "/", 0, 0, true, false}));
    EXPECT_EQ(s->entries[1], (ArchiveEntry{folder + "/" + leaf, 4, 4, false, false}));
}

// Real archives written by other tools: what each gives, against the corpus manifest.
// "ZIP n" / "TAR n" is a successful open with n entries; anything else is the error chain.
TEST(OpenArchive, PeerCorpus) {
    const std::string context(kTarContext);
    const std::string entry(kCannotOpenEntry);
    const std::map<std::string, std::string> expected = {
        {"go-no-datadesc-sig.zip", "ZIP 2"},
        {"test_compat_bzip2_1.tbz", context + std::string(kBzipXz)},
        {"test_compat_gtar_1.tar", context + std::string(kTarTypes)},
        // Every gzip member is decoded, so this eight-member file lists its six entries
        // as GNU tar and bsdtar do (a reader of the first member alone could not).
        {"test_compat_gzip_1.tgz", "TAR 6"},
        // Text after the last gzip member, behind a TAR that had ended: ignored, as GNU
        // tar and bsdtar ignore it.
        {"test_compat_gzip_2.tgz", "TAR 6"},
        // Names starting with "./" are listed without it.
        {"test_compat_mac-1.tar", "TAR 9"},
        {"test_compat_plexus_archiver_tar.tar", "TAR 1"},
        {"test_compat_star_acl_posix1e.tar", "TAR 3"},
        // An old-style folder (type NUL, trailing slash, size 1) is a 1-byte file whose
        // data block swallows the next header, as GNU tar reads it.
        {"test_compat_tar_directory_1.tar", "TAR 1"},
        {"test_compat_tar_hardlink_1.tar", context + std::string(kTarTypes)},
        {"test_compat_xz_1.txz", context + std::string(kBzipXz)},
        {"test_compat_zip_1.zip", "ZIP 2"},
        {"test_compat_zip_2.zip", "ZIP 2"},
        {"test_compat_zip_3.zip", "ZIP 2"},
        {"test_compat_zip_4.zip", "ZIP 3"},
        {"test_compat_zip_5.zip", "ZIP 12"},
        {"test_compat_zip_6.zip", "ZIP 2"},
        {"test_compat_zip_8.zip", "ZIP 1"},
        {"test_pax_filename_encoding.tar",
         context + "Non-Unicode TAR filenames are not supported: invalid UTF-8 sequence at byte 8"},
        {"test_read_format_gtar_redundant_L.tar", "TAR 1"},
        {"test_read_format_gtar_sparse_1_13.tar", context + std::string(kTarTypes)},
        // pax sparse files (formats 0.0 and 1.0) are refused like GNU sparse files, not
        // listed with their condensed data as if it were the file.
        {"test_read_format_gtar_sparse_1_17_posix00.tar", context + std::string(kTarTypes)},
        {"test_read_format_gtar_sparse_1_17_posix10.tar", context + std::string(kTarTypes)},
        {"test_read_format_tar_concatenated.tar", "TAR 1"},
        {"test_read_format_tar_empty_filename.tar", context + "Unsafe archive path: "},
        {"test_read_format_tar_empty_pax.tar", "TAR 0"},
        {"test_read_format_tar_empty_with_gnulabel.tar", context + std::string(kTarTypes)},
        {"test_read_format_tar_invalid_pax_size.tar",
         context + "TAR pax header has an invalid size"},
        {"test_read_format_tar_pax_g_large.tar", context + "TAR extended header is too large"},
        {"test_read_format_tar_pax_global_header.tar",
         context + "Unsafe TAR global header: it sets one path or link path for every entry"},
        {"test_read_format_ustar_filename_eucjp.tar",
         context + "Non-Unicode TAR filenames are not supported: invalid UTF-8 sequence at byte 0"},
        {"test_read_format_zip.zip", "ZIP 3"},
        {"test_read_format_zip_7075_utf8_paths.zip", "ZIP 4"},
        {"test_read_format_zip_7z_deflate.zip",
         "Links and special file types are not supported: libxkbcommon-x11.so"},
        {"test_read_format_zip_7z_lzma.zip",
         entry + "Unsupported ZIP compression method 14: "
                 "_installdir/abc_tools/2000.9-beta11/bin/abc_measurement_analysis_sample"},
        {"test_read_format_zip_bzip2.zipx", entry + "Unsupported ZIP compression method 12: vimrc"},
        {"test_read_format_zip_comment_stored_1.zip", "ZIP 2"},
        {"test_read_format_zip_comment_stored_2.zip", "ZIP 2"},
        {"test_read_format_zip_deflate64.zip",
         entry + "Unsupported ZIP compression method 9: dirlink"},
        {"test_read_format_zip_encryption_data.zip", entry + "ZIP member is encrypted: bar.txt"},
        {"test_read_format_zip_encryption_header.zip",
         context + "Split (multi-disk) ZIP archives are not supported"},
        {"test_read_format_zip_encryption_partially.zip",
         entry + "ZIP member is encrypted: foo.txt"},
        {"test_read_format_zip_extra_padding.zip",
         context + "Not a ZIP archive: no end of central directory record"},
        {"test_read_format_zip_filename_cp866.zip", "ZIP 2"},
        {"test_read_format_zip_filename_utf8_ru.zip",
         "Duplicate archive path: \u043f\u0440\u0438\u0432\u0435\u0442"},
        {"test_read_format_zip_jar.jar", "ZIP 1"},
        {"test_read_format_zip_mac_metadata.zip", "ZIP 3"},
        {"test_read_format_zip_malformed1.zip",
         context + "Not a ZIP archive: no end of central directory record"},
        // Folders marked only by attribute 0x10 are files by name, and conflict with
        // their children.
        {"test_read_format_zip_msdos.zip", "Conflicting file and folder paths in the archive"},
        {"test_read_format_zip_nofiletype.zip", "ZIP 2"},
        {"test_read_format_zip_padded1.zip", "ZIP 2"},
        {"test_read_format_zip_padded2.zip", "ZIP 2"},
        {"test_read_format_zip_sfx", "ZIP 2"},
        {"test_read_format_zip_size_exceeds_declared_stored.zip", "ZIP 2"},
        {"test_read_format_zip_symlink.zip",
         "Links and special file types are not supported: symlink"},
        {"test_read_format_zip_traditional_encryption_data.zip",
         entry + "ZIP member is encrypted: bar.txt"},
        {"test_read_format_zip_uncompressed_size_off_by_4gib.zip", "ZIP 1"},
        {"test_read_format_zip_winzip_aes256_stored.zip",
         entry + "ZIP member is encrypted: README"},
        {"test_read_format_zip_with_invalid_traditional_eocd.zip", "ZIP 2"},
        {"test_read_format_zip_xz_multi.zipx",
         entry + "Unsupported ZIP compression method 95: bash.bashrc"},
        {"test_read_format_zip_zip64a.zip", "ZIP 1"},
        {"test_read_format_zip_zip64b.zip", "ZIP 1"},
        {"test_read_pax_empty_val_no_nl.tar", context + "TAR pax header is malformed"},
        {"test_write_disk_mac_metadata.tar.gz", "TAR 2"},
        {"writer-big-long.tar", context + "TAR archive is truncated"},
    };
    std::map<std::string, std::string> actual;
    for (const auto& item : fs::directory_iterator(QUARN_CORPUS_DIR)) {
        const std::string name = item.path().filename().string();
        if (name == "MANIFEST.md" || name == "LICENSES.md" || name == "SHA256SUMS") continue;
        const auto opened = open_archive(item.path().string());
        actual[name] = opened ? std::string(format_name(opened->format)) + " " +
                                    std::to_string(opened->entries.size())
                              : opened.error().to_string();
    }
    EXPECT_EQ(actual, expected);

    // Names as the peers show them (CP437 where flag bit 11 is clear).
    const struct {
        std::string file;
        std::size_t index;
        ArchiveEntry entry;
    } names[] = {
        {"test_read_format_zip_filename_cp866.zip",
         0,
         {"\u00c5\u00c9\u00ea\u00e9\u00e0\u00c6", 6, 6, false, false}},
        {"test_compat_zip_8.zip", 0, {"arc\\test", 14, 16, false, false}},
        {"test_read_format_tar_concatenated.tar", 0, {"file1", 0, 0, false, false}},
        {"test_compat_tar_directory_1.tar", 0, {"directory1/", 1, 1, false, false}},
        {"test_compat_plexus_archiver_tar.tar",
         0,
         {"commons-logging-1.2/NOTICE.txt", 177, 177, false, false}},
        {"test_write_disk_mac_metadata.tar.gz", 0, {"._file3", 287, 287, false, false}},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.file);
        const auto opened = open_archive(std::string(QUARN_CORPUS_DIR) + "/" + n.file);
        ASSERT_TRUE(opened) << opened.error().to_string();
        ASSERT_GT(opened->entries.size(), n.index);
        EXPECT_EQ(opened->entries[n.index], n.entry);
    }
    const auto long_name =
        open_archive(std::string(QUARN_CORPUS_DIR) + "/test_read_format_gtar_redundant_L.tar");
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->entries[0].name.rfind("storage/emulated/0/Android/data/", 0), 0u);
}

// A ZIP that cannot be written says why reclaim is unavailable, instead of offering it
// and failing at the first cut. Root may write a read-only file on Linux, so there the
// read-only volume is what is tested (a read-only bind mount, which needs root).
TEST(OpenArchive, AnArchiveThatCannotBeWrittenSaysWhyReclaimIsUnavailable) {
    const TempDir dir;
    fs::create_directory(dir / "src");
    const fs::path zip = dir / "src" / "a.zip";
    write_zip(zip, two_members());
#ifdef _WIN32
    fs::permissions(zip, fs::perms::owner_write, fs::perm_options::remove);
    const auto opened = open_archive(zip.string());
    fs::permissions(zip, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(opened->reclaim_note.rfind(
                  "Reclaim mode needs to shorten the archive, which cannot be written: ", 0),
              0u)
        << opened->reclaim_note;
    EXPECT_FALSE(opened->reclaim_compatible);
#else
    EXPECT_EQ(open_archive(zip.string())->reclaim_note, "");
    fs::create_directory(dir / "ro");
    const std::string target = (dir / "ro").string();
    if (std::system(("mount --bind '" + (dir / "src").string() + "' '" + target +
                     "' 2>/dev/null && mount -o remount,bind,ro '" + target + "' 2>/dev/null")
                        .c_str()) != 0) {
        if (std::system(("umount '" + target + "' 2>/dev/null").c_str()) != 0) {
            // Nothing was mounted.
        }
        GTEST_SKIP() << "a read-only bind mount needs root";
    }
    const auto opened = open_archive((dir / "ro" / "a.zip").string());
    EXPECT_EQ(std::system(("umount '" + target + "'").c_str()), 0);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(opened->reclaim_note,
              "Reclaim mode needs to shorten the archive, which cannot be written: Read-only "
              "file system");
    EXPECT_FALSE(opened->reclaim_compatible);
#endif
}

}  // namespace
}  // namespace quarn::engine
