// Archives written by real ZIP tools: Info-ZIP zip (to a file, to a pipe, from a pipe),
// 7-Zip and Python's zipfile (with and without force_zip64, to a pipe). Each parses,
// members in file order; removing the members one at a time with commit_zip_metadata
// leaves, after every step, an archive that unzip and Python accept with exactly the
// surviving members.
#include <gtest/gtest.h>

#include <sstream>

#include "zip_layout/layout_fixtures.hpp"

namespace quarn::zip_layout {
namespace {

using namespace fixtures;
using quarn::testing::have_program;
using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::write_file;

// Python's view of an archive after testzip(): one line per member, sorted by the
// local-header offset, "offset compressed size crc name"; "bad" when a member fails.
// zipfile reads every name without flag bit 11 as code page 437; names written on Unix
// or macOS that form UTF-8 are read as UTF-8 instead, as unzip, bsdtar and 7-Zip do.
constexpr const char* kPythonListing = R"(
import sys, zipfile
def name_of(i):
    if i.flag_bits & 0x800 or i.create_system not in (3, 19):
        return i.filename
    try:
        return i.orig_filename.encode('cp437').decode('utf-8')
    except UnicodeDecodeError:
        return i.filename
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('bad member ' + bad)
    out = sys.stdout.buffer
    for i in sorted(z.infolist(), key=lambda i: i.header_offset):
        out.write(b'%d %d %d %d ' % (i.header_offset, i.compress_size, i.file_size, i.CRC))
        out.write(name_of(i).encode('utf-8') + b'\n')
)";

// Writes archives with Python's zipfile: argv[1] is the output ("-" for a pipe),
// argv[2] "zip64" to force ZIP64 records for every member.
constexpr const char* kPythonWriter = R"(
import sys, zipfile
force = len(sys.argv) > 2 and sys.argv[2] == 'zip64'
target = sys.stdout.buffer if sys.argv[1] == '-' else sys.argv[1]
with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'python comment'
    z.writestr('dir/', b'')
    for name, data, method in [('dir/small.txt', b'small\n', zipfile.ZIP_STORED),
                               ('big.txt', b'line of text %d\n' * 4000, zipfile.ZIP_DEFLATED),
                               ('empty.txt', b'', zipfile.ZIP_DEFLATED),
                               ('last.bin', bytes(range(256)) * 40, zipfile.ZIP_STORED)]:
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.compress_type = method
        with z.open(info, 'w', force_zip64=force) as f:
            f.write(data)
)";

struct Peer {
    std::string name;
    std::string command;  // run in the source folder; writes ../out.zip
    std::string tool;     // program that must be installed
};

class PeerArchives : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"zip", "unzip", "7z", "python3"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        fs::create_directories(m_dir / "src" / "d");
        write_file(m_dir / "src" / "a.txt", "hello\n");
        write_file(m_dir / "src" / "d" / "b.txt", "world\n");
        write_file(m_dir / "src" / "empty.txt", "");
        std::string big;
        for (int i = 0; i < 20000; ++i)
            big += "row " + std::to_string(i) + " of a compressible text\n";
        write_file(m_dir / "src" / "big.txt", big);
        write_file(m_dir / "listing.py", kPythonListing);
        write_file(m_dir / "writer.py", kPythonWriter);
    }

    // Runs a peer's command in the source folder; returns the archive it wrote.
    fs::path make(const Peer& peer) {
        const fs::path out = m_dir / (peer.name + ".zip");
        fs::remove(m_dir / "out.zip");
        const auto result = run_command("cd " + shell_quote((m_dir / "src").string()) + " && (" +
                                        peer.command + ") >/dev/null 2>&1");
        EXPECT_EQ(result.status, 0) << peer.command;
        fs::rename(m_dir / "out.zip", out);
        return out;
    }

    // Python's listing, or its error.
    std::string python_listing(const fs::path& archive) {
        const auto result = run_command("python3 " + shell_quote((m_dir / "listing.py").string()) +
                                        " " + shell_quote(archive.string()) + " 2>&1");
        return result.status == 0 ? result.output : "python failed: " + result.output;
    }

    TempDir m_dir;
};

std::string listing_of(const ZipLayout& layout) {
    std::ostringstream out;
    for (const RawEntry& e : layout.entries)
        out << e.header_offset << ' ' << e.compressed_size << ' ' << e.size << ' ' << e.crc32 << ' '
            << e.name << '\n';
    return out.str();
}

const std::string kWriter = "python3 ../writer.py";

TEST_F(PeerArchives, ParseInFileOrder) {
    write_file(m_dir / "src" / "\xC3\xBCn\xC3\xAF.txt", "non-ASCII name\n");
    const std::vector<Peer> peers = {
        {"info-zip", "zip -q -r ../out.zip .", "zip"},
        {"info-zip-stored", "zip -q -0 -r ../out.zip .", "zip"},
        {"info-zip-to-pipe", "zip -q -r - . | cat > ../out.zip", "zip"},
        {"info-zip-stdin", "cat big.txt | zip -q ../out.zip -", "zip"},
        {"info-zip-stdin-to-pipe", "cat big.txt | zip -q - - | cat > ../out.zip", "zip"},
        {"7z", "7z a -tzip -bd ../out.zip .", "7z"},
        {"7z-stored", "7z a -tzip -mx=0 -bd ../out.zip .", "7z"},
        {"python", kWriter + " ../out.zip", "python3"},
        {"python-zip64", kWriter + " ../out.zip zip64", "python3"},
        {"python-to-pipe", kWriter + " - | cat > ../out.zip", "python3"},
        {"python-zip64-to-pipe", kWriter + " - zip64 | cat > ../out.zip", "python3"},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        const fs::path archive = make(peer);
        const auto layout = parse_path(archive);
        ASSERT_TRUE(layout) << outcome(layout);
        EXPECT_GE(layout->entries.size(), 1u);
        EXPECT_EQ(listing_of(*layout), python_listing(archive));
    }
}

TEST_F(PeerArchives, RemovingMembersOneAtATimeKeepsAValidArchive) {
    const std::vector<Peer> peers = {
        {"info-zip", "printf 'peer comment\\n' | zip -q -r -z ../out.zip .", "zip"},
        {"info-zip-to-pipe", "printf 'piped\\n' | zip -q -r -z - . | cat > ../out.zip", "zip"},
        {"7z", "7z a -tzip -bd ../out.zip .", "7z"},
        {"python-zip64", kWriter + " ../out.zip zip64", "python3"},
        {"python-to-pipe", kWriter + " - | cat > ../out.zip", "python3"},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        const fs::path archive = make(peer);
        platform::File file = platform::File::open_exclusive(archive).value();
        auto layout = read_zip_layout(file);
        ASSERT_TRUE(layout) << outcome(layout);
        const Bytes comment = layout->comment;
        std::vector<RawEntry> expected = layout->entries;
        ASSERT_GE(expected.size(), 4u);

        while (!layout->entries.empty()) {
            ASSERT_TRUE(remove_last_member(file, *layout));
            expected.pop_back();
            layout = read_zip_layout(file);
            ASSERT_TRUE(layout) << outcome(layout);
            ASSERT_EQ(layout->entries, expected);
            EXPECT_EQ(layout->comment, comment);
            EXPECT_EQ(python_listing(archive), listing_of(*layout));
            const auto test = run_command("unzip -t " + shell_quote(archive.string()) + " 2>&1");
            if (expected.empty()) {
                EXPECT_NE(test.output.find("zipfile is empty"), std::string::npos) << test.output;
                continue;
            }
            EXPECT_EQ(test.status, 0) << test.output;
            std::string names;
            for (const RawEntry& entry : expected)
                names += entry.name + "\n";
            EXPECT_EQ(run_command("unzip -Z1 " + shell_quote(archive.string())).output, names);
        }
        // An empty archive: the end record and the comment the peer wrote.
        EXPECT_EQ(file.size().value(), 22u + comment.size());
        EXPECT_EQ(comment.empty(), peer.tool == "7z");
    }
}

}  // namespace
}  // namespace quarn::zip_layout
