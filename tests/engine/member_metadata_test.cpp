// Dates and permissions from archive to disk and back: what extraction gives each
// output, checked against the peers (unzip, bsdtar) on archives the peers wrote, and
// what creation stores, checked by letting the peers restore it.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "engine/creation.hpp"
#include "engine/fixed_settings_zip.hpp"
#include "engine/member_metadata.hpp"
#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/reclaim_fixtures.hpp"
#include "formats/zip_writer.hpp"
#include "platform/filesystem.hpp"
#include "support/tar_builder.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::testing {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// 2038-01-20 10:00:00 UTC, past the signed 32-bit time_t.
constexpr std::int64_t k2038 = 2'147'594'400;

// What one item on disk carries: its permission bits and its modification time.
struct Stamp {
    std::uint32_t mode = 0;
    std::int64_t modified = 0;
};
using Stamps = std::map<std::string, Stamp>;  // by path relative to the root

[[maybe_unused]] Stamps stamps_of(const fs::path& root) {
    Stamps stamps;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const auto meta = platform::metadata(item.path());
        EXPECT_TRUE(meta) << item.path();
        if (meta)
            stamps[item.path().lexically_relative(root).generic_string()] = {meta->permissions,
                                                                               meta->mtime_ns};
    }
    return stamps;
}

[[maybe_unused]] std::string octal(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

Result<engine::JobOutcome> create(const std::vector<fs::path>& sources, const fs::path& zip,
                                  const engine::CreateOptions& options = {}) {
    std::vector<std::string> texts;
    for (const fs::path& source : sources)
        texts.push_back(source.string());
    return engine::create_zip_with(texts, zip.string(), options, {}, never_cancelled());
}

#ifndef _WIN32
// The process's umask, read the only way POSIX offers: by setting it and back.
std::uint32_t creation_mask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A zone with daylight saving time and an offset from UTC, for this process and the
// peers it starts, so that an MS-DOS time taken for UTC (or the other way) shows.
class LocalZone {
public:
    LocalZone() {
        const char* previous = std::getenv("TZ");
        if (previous != nullptr) m_previous = previous;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    ~LocalZone() {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

struct SourceItem {
    const char* name;  // folders end with '/'
    std::uint32_t mode;
    const char* time;  // for touch -d
};
// Dates from 1990 to past 2038, fractions of a second, a private file, a read-only file
// (created with its bits, then written), a setuid file and a private folder. Folders last, so their times are set after their contents.
const SourceItem kSourceTree[] = {
    {"tree/a.txt", 0644, "@645453296.5"},              // 1990-06-15 12:34:56.5 UTC
    {"tree/key", 0600, "@981173106.123456789"},        // 2001-02-03
    {"tree/readonly", 0444, "@1000000000"},            // 2001-09-09
    {"tree/suid", 04755, "now"},                       // today
    {"tree/sub/b.sh", 0755, "@2147594400"},            // 2038-01-20 10:00:00 UTC
    {"tree/sub/", 0700, "@1420070401"},                // 2015-01-01 00:00:01 UTC
    {"tree/", 0755, "@1719835200"},                    // 2024-07-01 12:00 UTC, summer time
};

void make_source_tree(const fs::path& root) {
    for (const SourceItem& item : kSourceTree) {
        const fs::path path = root / item.name;
        if (std::string_view(item.name).ends_with('/'))
            fs::create_directories(path);
        else {
            fs::create_directories(path.parent_path());
            write_file(path, std::string("content of ") + item.name);
        }
    }
    for (const SourceItem& item : kSourceTree) {
        const fs::path path = root / item.name;
        fs::permissions(path, static_cast<fs::perms>(item.mode), fs::perm_options::replace);
        ASSERT_EQ(run_command("touch -d '" + std::string(item.time) + "' " +
                              shell_quote(path.string()))
                      .status,
                  0);
    }
}

// How the expected time of a row is found.
enum class Reference {
    Peer,    // exactly what the peer restores
    Source,  // the source file's own time: the archive holds more than the peer reads
};

struct PeerArchive {
    const char* label;
    const char* file;     // written in the folder that holds tree/
    const char* command;  // makes `file` from tree/
    const char* peer;     // restores `file` into the current folder
    Reference reference;
};

// Python's zipfile with the extended timestamp a caller may add to each member.
constexpr const char* kPythonZip =
    "python3 -c \"import os,struct,sys,zipfile\n"
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
    "  for r, d, f in os.walk('tree'):\n"
    "    for p in [r] + [os.path.join(r, n) for n in f]:\n"
    "      i = zipfile.ZipInfo.from_file(p)\n"
    "      if sys.argv[2] == 'ut': i.extra = struct.pack('<HHBI', 0x5455, 5, 1, int(os.stat(p).st_mtime))\n"
    "      z.writestr(i, b'' if i.is_dir() else open(p, 'rb').read())\n\"";

const PeerArchive kPeerArchives[] = {
    {"zip (Info-ZIP, extended timestamp)", "zip.zip", "zip -qr zip.zip tree", "unzip -q",
     Reference::Peer},
    {"zip -X (MS-DOS local time only)", "zip-x.zip", "zip -qrX zip-x.zip tree", "unzip -q",
     Reference::Peer},
    {"7z (NTFS times, which unzip and bsdtar do not read)", "7z.zip",
     "7z a -bso0 -bsp0 7z.zip tree", "unzip -q", Reference::Source},
    {"Python zipfile (MS-DOS local time only)", "python.zip",
     "PY_PLACEHOLDER python.zip plain", "unzip -q", Reference::Peer},
    {"Python zipfile with the extended timestamp", "python-ut.zip",
     "PY_PLACEHOLDER python-ut.zip ut", "unzip -q", Reference::Peer},
    {"GNU tar, ustar", "ustar.tar", "tar --format=ustar -cf ustar.tar tree", "bsdtar -xf",
     Reference::Peer},
    {"GNU tar, gnu", "gnu.tar", "tar --format=gnu -cf gnu.tar tree", "bsdtar -xf",
     Reference::Peer},
    {"GNU tar, pax (fractional times)", "pax.tar", "tar --format=pax -cf pax.tar tree",
     "bsdtar -xf", Reference::Peer},
    {"GNU tar, pax, gzip", "pax.tar.gz", "tar --format=pax -czf pax.tar.gz tree", "bsdtar -xf",
     Reference::Peer},
    {"bsdtar, pax", "bsdtar.tar", "bsdtar --format=pax -cf bsdtar.tar tree", "bsdtar -xf",
     Reference::Peer},
};

std::string command_of(const PeerArchive& archive) {
    std::string command = archive.command;
    const std::string placeholder = "PY_PLACEHOLDER";
    if (command.starts_with(placeholder)) command.replace(0, placeholder.size(), kPythonZip);
    return command;
}

// The ways Quarn extracts; each must give every output what the peer gives it.
struct Extractor {
    const char* label;
    bool zip_only;
    std::function<Result<engine::JobOutcome>(const fs::path& archive, const fs::path& out)> run;
};
const Extractor kExtractors[] = {
    {"standard extraction", false,
     [](const fs::path& archive, const fs::path& out) {
         return engine::extract_archive(archive.string(), out.string(), false, {},
                                        never_cancelled());
     }},
    // Reclaim consumes its archive: it works on a copy beside the output.
    {"reclaim", true,
     [](const fs::path& archive, const fs::path& out) {
         const fs::path copy = out.parent_path() / ("reclaim-" + archive.filename().string());
         fs::create_directories(out.parent_path());
         fs::copy_file(archive, copy);
         return engine::extract_archive(copy.string(), out.string(), true, {}, never_cancelled());
     }},
};

TEST(MemberMetadata, ExtractedTimesAndModesAreThePeers) {
    QUARN_REQUIRE_PEERS();
    const LocalZone zone;
    const TempDir dir;
    make_source_tree(dir / "src");
    const Stamps source = stamps_of(dir / "src");
    for (const PeerArchive& archive : kPeerArchives) {
        SCOPED_TRACE(archive.label);
        const auto made = run_command("cd " + shell_quote((dir / "src").string()) + " && " +
                                      command_of(archive) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        const fs::path file = dir / "src" / archive.file;
        const fs::path by_peer = dir / "peer" / archive.file;
        fs::create_directories(by_peer);
        const auto restored = run_command("cd " + shell_quote(by_peer.string()) + " && " +
                                          archive.peer + " " + shell_quote(file.string()) + " 2>&1");
        ASSERT_EQ(restored.status, 0) << restored.output;
        const Stamps peer = stamps_of(by_peer);
        for (const Extractor& extractor : kExtractors) {
            if (extractor.zip_only && !std::string_view(archive.file).ends_with(".zip")) continue;
            SCOPED_TRACE(extractor.label);
            const fs::path out = dir / "quarn" / extractor.label / archive.file;
            const auto outcome = extractor.run(file, out);
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            const Stamps quarn = stamps_of(out);
            ASSERT_EQ(quarn.size(), peer.size());
            for (const auto& [name, stamp] : quarn) {
                SCOPED_TRACE(name);
                ASSERT_EQ(peer.count(name), 1u);
                // The peer may keep setuid (bsdtar run as root); Quarn never does.
                EXPECT_EQ(octal(stamp.mode), octal(peer.at(name).mode & 0777));
                if (archive.reference == Reference::Peer) {
                    EXPECT_EQ(stamp.modified, peer.at(name).modified);
                } else {
                    // NTFS times come in 100-ns steps. The peers read the MS-DOS fields
                    // instead, which p7zip fills in 2-second steps and, in summer, an
                    // hour off (its local time ignores daylight saving time).
                    EXPECT_EQ(stamp.modified, source.at(name).modified / 100 * 100);
                }
            }
            EXPECT_EQ(octal(quarn.at("tree/key").mode), "0600");
            EXPECT_EQ(octal(quarn.at("tree/readonly").mode), "0444");
            EXPECT_EQ(octal(quarn.at("tree/suid").mode), "0755");
            EXPECT_EQ(octal(quarn.at("tree/sub").mode), "0700");
        }
    }
}

TEST(MemberMetadata, CreatedArchivesRestoreTheSameDatesAndModesWithThePeers) {
    QUARN_REQUIRE_PEERS();
    const LocalZone zone;
    const TempDir dir;
    make_source_tree(dir / "src");
    const Stamps source = stamps_of(dir / "src");
    const fs::path zip = dir / "made.zip";
    const auto outcome = create({dir / "src" / "tree"}, zip);
    ASSERT_TRUE(outcome) << outcome.error().to_string();

    const std::pair<const char*, std::string> restorers[] = {
        {"unzip", "unzip -q"}, {"bsdtar", "bsdtar -xf"}, {"quarn", ""}};
    for (const auto& [label, command] : restorers) {
        SCOPED_TRACE(label);
        const fs::path out = dir / "out" / label;
        fs::create_directories(out);
        if (command.empty()) {
            const auto extracted = engine::extract_archive(zip.string(), out.string(), false, {},
                                                           never_cancelled());
            ASSERT_TRUE(extracted) << extracted.error().to_string();
        } else {
            const auto restored = run_command("cd " + shell_quote(out.string()) + " && " +
                                              command + " " + shell_quote(zip.string()) + " 2>&1");
            ASSERT_EQ(restored.status, 0) << restored.output;
        }
        const Stamps got = stamps_of(out);
        ASSERT_EQ(got.size(), source.size());
        for (const auto& [name, stamp] : source) {
            SCOPED_TRACE(name);
            ASSERT_EQ(got.count(name), 1u);
            // Whole seconds: the extended timestamp holds no fraction.
            const std::int64_t second = stamp.modified / kSecond * kSecond;
            EXPECT_EQ(got.at(name).modified, second);
            // Never setuid, setgid or sticky in a new archive.
            EXPECT_EQ(octal(got.at(name).mode), octal(stamp.mode & 0777));
        }
    }
    // What Quarn lists for the members is the same.
    const auto summary = engine::open_archive(zip.string());
    ASSERT_TRUE(summary) << summary.error().to_string();
    for (const engine::ArchiveEntry& entry : summary->entries) {
        SCOPED_TRACE(entry.name);
        std::string name = entry.name;
        if (name.ends_with('/')) name.pop_back();
        ASSERT_TRUE(entry.modified && entry.mode);
        EXPECT_EQ(*entry.modified, source.at(name).modified / kSecond * kSecond);
        EXPECT_EQ(*entry.mode, source.at(name).mode & 0777);
    }
}
#endif

TEST(MemberMetadata, ReproducibleArchivesDependOnNothingButTheContent) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "tree" / "sub");
    write_file(dir / "src" / "tree" / "a.txt", "alpha");
    write_file(dir / "src" / "tree" / "sub" / "run.sh", "#!/bin/sh\n");
    fs::permissions(dir / "src" / "tree" / "sub" / "run.sh", static_cast<fs::perms>(0750),
                    fs::perm_options::replace);
    const auto touch_all = [&](std::int64_t seconds_ago) {
        for (const char* name : {"tree/a.txt", "tree/sub/run.sh"})
            fs::last_write_time(dir / "src" / name,
                                fs::file_time_type::clock::now() -
                                    std::chrono::seconds(seconds_ago));
        const auto now = static_cast<std::int64_t>(platform::system_time_ns());
        for (const char* name : {"tree/sub", "tree"})
            ASSERT_TRUE(platform::set_folder_metadata(dir / "src" / name,
                                                      now - seconds_ago * kSecond, std::nullopt));
    };
    const std::vector<fs::path> sources = {dir / "src" / "tree"};

    engine::CreateOptions reproducible;
    reproducible.reproducible = true;
    touch_all(1000);
    ASSERT_TRUE(create(sources, dir / "first.zip", reproducible));
    touch_all(500'000);
    ASSERT_TRUE(create(sources, dir / "second.zip", reproducible));
    const Bytes first = read_bytes(dir / "first.zip");
    EXPECT_EQ(first, read_bytes(dir / "second.zip"));
    EXPECT_EQ(first, fixed_settings_zip(sources, dir / "fixed.zip")) << "not the fixed member settings";

    // With an epoch (SOURCE_DATE_EPOCH) every member has that time, its MS-DOS fields in
    // UTC; modes keep only whether a file is executable.
    reproducible.fixed_time = k2038;
    touch_all(1000);
    ASSERT_TRUE(create(sources, dir / "epoch-1.zip", reproducible));
    touch_all(500'000);
    ASSERT_TRUE(create(sources, dir / "epoch-2.zip", reproducible));
    EXPECT_EQ(read_bytes(dir / "epoch-1.zip"), read_bytes(dir / "epoch-2.zip"));
    const auto summary = engine::open_archive((dir / "epoch-1.zip").string());
    ASSERT_TRUE(summary) << summary.error().to_string();
#ifdef _WIN32
    constexpr std::uint32_t kExecutable = 0644;  // Windows files carry no execute bit
#else
    constexpr std::uint32_t kExecutable = 0755;
#endif
    const std::map<std::string, std::uint32_t> modes = {{"tree/", 0755},
                                                        {"tree/a.txt", 0644},
                                                        {"tree/sub/", 0755},
                                                        {"tree/sub/run.sh", kExecutable}};
    ASSERT_EQ(summary->entries.size(), modes.size());
    for (const engine::ArchiveEntry& entry : summary->entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.modified, k2038 * kSecond);
        EXPECT_EQ(entry.mode, modes.at(entry.name));
        EXPECT_EQ(entry.dos_date_time >> 16, (58u << 9) | (1u << 5) | 20u);  // 2038-01-20
        EXPECT_EQ(entry.dos_date_time & 0xFFFF, 10u << 11);                 // 10:00:00
    }
}

// A crafted archive of each kind, so this runs where no peer does (Windows under
// Wine): the time of every output as the file system reports it, and on POSIX its
// mode; a folder gets its time after the files inside it were written.
TEST(MemberMetadata, OutputsGetTheirMembersTimesOnEverySystem) {
    const TempDir dir;
    ZipPlan plan;
    ZipMember folder = directory_member("private/");
    folder.external_attr = (0040700u << 16) | 0x10;
    folder.central_extra = extra_field(0x5455, {0x01, 0x00, 0x00, 0x00, 0x80});  // past 2038
    folder.mod_date = (58 << 9) | (1 << 5) | 20;  // 2038-01-20: the field is unsigned
    ZipMember key = stored_member("private/key", "secret");
    key.external_attr = 0100600u << 16;
    Bytes ntfs = {0, 0, 0, 0, 1, 0, 24, 0};  // reserved; tag 1, 24 bytes
    const std::uint64_t ticks = 116'444'736'000'000'000ull + 16'000'000'001'234'567ull;
    for (int time = 0; time < 3; ++time)
        for (int byte = 0; byte < 8; ++byte)
            ntfs.push_back(static_cast<std::uint8_t>(ticks >> (8 * byte)));
    key.central_extra = extra_field(0x000A, ntfs);
    ZipMember tool = stored_member("private/tool", "#!/bin/sh\n");
    tool.external_attr = 0104755u << 16;
    tool.central_extra = extra_field(0x5455, {0x01, 0x00, 0xCA, 0x9A, 0x3B});  // 1e9 s
    plan.members = {folder, key, tool};
    write_zip(dir / "a.zip", plan);

    TarEntry pax = pax_header('x', {{"mtime", "1700000000.123456789"}});
    TarEntry file = tar_file("docs/notes.txt", "notes");
    file.mode = 0640;
    TarEntry docs = tar_folder("docs/");
    docs.mtime = 1'234'567'890;
    docs.mode = 0750;
    write_file(dir / "a.tar", tar_bytes({pax, file, docs}));

    const engine::ProgressSink none;
    ASSERT_TRUE(engine::extract_archive((dir / "a.zip").string(), (dir / "zip").string(), false,
                                        none, never_cancelled()));
    ASSERT_TRUE(engine::extract_archive((dir / "a.tar").string(), (dir / "tar").string(), false,
                                        none, never_cancelled()));
#ifdef _WIN32
    constexpr std::int64_t kStep = 100;  // Windows keeps file times in 100-ns steps
#else
    constexpr std::int64_t kStep = 1;
#endif
    struct Expected {
        const char* path;
        std::int64_t modified;
        std::uint32_t mode;
    };
    const Expected expected[] = {
        {"zip/private", 0x80000000ll * kSecond, 0700},
        {"zip/private/key", 1'600'000'000'123'456'700, 0600},
        {"zip/private/tool", 1'000'000'000 * kSecond, 0755},
        {"tar/docs", 1'234'567'890 * kSecond, 0750},
        {"tar/docs/notes.txt", (1'700'000'000'123'456'789 / kStep) * kStep, 0640},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        const auto meta = platform::metadata(dir / e.path);
        ASSERT_TRUE(meta) << meta.error().to_string();
        EXPECT_EQ(meta->mtime_ns, e.modified);
#ifndef _WIN32
        EXPECT_EQ(octal(meta->permissions), octal(e.mode & ~creation_mask()));
#endif
    }
}

// Reclaim reads each member's metadata from the raw central record the strict layout
// keeps; it must be what the catalogue says about the same member.
TEST(MemberMetadata, CentralRecordsGiveWhatTheCatalogueGives) {
    const TempDir dir;
    fs::create_directories(dir / "src" / "tree" / "sub");
    write_file(dir / "src" / "tree" / "sub" / "x.txt", "x");
    write_file(dir / "src" / "tree" / "y.txt", "y");
    fs::last_write_time(dir / "src" / "tree" / "y.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    ASSERT_TRUE(create({dir / "src" / "tree"}, dir / "made.zip"));
    write_zip(dir / "crafted.zip", [] {
        ZipPlan plan;
        ZipMember member = stored_member("a.txt", "a");
        member.external_attr = 0100751u << 16;
        member.mod_date = (44 << 9) | (3 << 5) | 4;  // 2024-03-04 12:34:56 local
        member.mod_time = (12 << 11) | (34 << 5) | 28;
        plan.members = {member};
        return plan;
    }());
    for (const char* name : {"made.zip", "crafted.zip"}) {
        SCOPED_TRACE(name);
        const auto summary = engine::open_archive((dir / name).string());
        ASSERT_TRUE(summary) << summary.error().to_string();
        const auto layout = layout_of(dir / name);
        ASSERT_TRUE(layout) << layout.error().to_string();
        ASSERT_EQ(layout->entries.size(), summary->entries.size());
        for (std::size_t i = 0; i < layout->entries.size(); ++i) {
            const zip_layout::RawEntry& raw = layout->entries[i];
            SCOPED_TRACE(raw.name);
            const auto metadata = engine::metadata_of_central_record(raw.raw_central);
            ASSERT_TRUE(metadata) << metadata.error().to_string();
            EXPECT_EQ(*metadata, engine::metadata_of(summary->entries[i]));
            EXPECT_TRUE(metadata->modified && metadata->mode);
        }
    }
}

}  // namespace
}  // namespace quarn::testing
