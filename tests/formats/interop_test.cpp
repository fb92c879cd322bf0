// Archives written at test time by real peers are read with the same names, sizes and
// bytes as the peers themselves extract: Info-ZIP zip (normal, stored, from a pipe,
// with a comment), 7-Zip, bsdtar, Python's zipfile (forced ZIP64, CP437 and UTF-8
// names), GNU tar in its gnu, pax and ustar formats, tar -z, and git archive.
#include <gtest/gtest.h>

#include "formats/format_fixtures.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/sha256.hpp"
#include "formats/tar_reader.hpp"
#include "formats/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::TempDir;

using fixtures::kBackends;

// Runs a shell command inside `dir`; the test fails when it does.
void sh(const TempDir& dir, const std::string& command) {
    const auto result =
        run_command("cd " + shell_quote(dir.path().string()) + " && (" + command + ") 2>&1");
    ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
}

std::string line(std::string_view name, const Bytes& data) {
    return std::string(name) + " " + std::to_string(data.size()) + " " + sha256_hex(data) + "\n";
}

// The listing must match Python's and, for the files named in `expected`, the sources.
void expect_same_as_peers(const std::filesystem::path& archive, const std::string& expected) {
    SCOPED_TRACE(archive.filename().string());
    for (const CodecBackend backend : kBackends) {
        auto ours = fixtures::quarn_listing(archive, backend);
        ASSERT_TRUE(ours) << ours.error().to_string();
        EXPECT_EQ(*ours, fixtures::python_listing(archive));
        for (std::size_t start = 0; start < expected.size();) {
            const std::size_t end = expected.find('\n', start) + 1;
            const std::string wanted = expected.substr(start, end - start);
            EXPECT_NE(ours->find(wanted), std::string::npos) << wanted << "in\n" << *ours;
            start = end;
        }
    }
}

class ZipPeers : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "src/sub/deeper");
        quarn::testing::write_file(dir / "src/a.txt", text);
        quarn::testing::write_file(dir / "src/sub/b.bin", binary);
        quarn::testing::write_file(dir / "src/sub/empty", Bytes{});
        quarn::testing::write_file(dir / "src/sub/deeper/c.txt", std::string_view("deep\n"));
    }

    std::string sources() const {
        return line("src/a.txt", text) + line("src/sub/b.bin", binary) + line("src/sub/empty", {}) +
               line("src/sub/deeper/c.txt", fixtures::to_bytes("deep\n"));
    }

    TempDir dir;
    const Bytes text = fixtures::to_bytes(std::string(10'000, 't') + "\n");
    const Bytes binary = fixtures::sample_data(300'000, 31);
};

TEST_F(ZipPeers, InfoZip) {
    QUARN_REQUIRE_PEERS();
    sh(dir, "zip -qr normal.zip src && zip -qr0 stored.zip src");
    sh(dir,
       "cp normal.zip commented.zip && printf 'an archive comment\\n' | zip -qz commented.zip");
    // From a pipe to a pipe: one member "-" with a data descriptor and a ZIP64 local
    // header, nothing patched afterwards.
    sh(dir, "cat src/sub/b.bin | zip -q - - | cat > piped.zip");
    for (const char* name : {"normal.zip", "stored.zip", "commented.zip"})
        expect_same_as_peers(dir / name, sources());
    expect_same_as_peers(dir / "piped.zip", line("-", binary));

    auto commented = ZipReader::open(*platform::File::open_read(dir / "commented.zip"));
    ASSERT_TRUE(commented);
    EXPECT_EQ(fixtures::to_string(commented->comment()), "an archive comment");
    auto stored = ZipReader::open(*platform::File::open_read(dir / "stored.zip"));
    ASSERT_TRUE(stored);
    for (const ZipMemberInfo& m : stored->members())
        EXPECT_EQ(m.method, 0) << m.name;
    // unzip -p gives the same bytes as our stream for the piped member.
    auto piped = ZipReader::open(*platform::File::open_read(dir / "piped.zip"));
    ASSERT_TRUE(piped);
    ASSERT_EQ(piped->members().size(), 1u);
    EXPECT_NE(piped->members()[0].flags & 0x0008, 0);
    auto member = piped->open_member(0);
    ASSERT_TRUE(member);
    EXPECT_EQ(fixtures::to_string(*fixtures::read_all(**member)),
              run_command("unzip -p " + shell_quote((dir / "piped.zip").string()) + " -").output);
}

TEST_F(ZipPeers, SevenZipAndBsdtar) {
    QUARN_REQUIRE_PEERS();
    sh(dir, "7z a -tzip -bd seven.zip src > /dev/null");
    sh(dir, "bsdtar --format zip -cf bsd.zip src");
    expect_same_as_peers(dir / "seven.zip", sources());
    expect_same_as_peers(dir / "bsd.zip", sources());
}

TEST_F(ZipPeers, PythonZip64AndNameEncodings) {
    QUARN_REQUIRE_PEERS();
    const std::string script = R"(
import sys, zipfile
# Names stored in code page 437 with flag bit 11 clear, as old DOS and Windows tools do.
class Cp437Info(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp437'), self.flag_bits
with zipfile.ZipFile('py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ['src/a.txt', 'src/sub/b.bin']:
        with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as out:
            out.write(f.read())
with zipfile.ZipFile('pycp437.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(Cp437Info('caf\u00e9/\u00c7a \u00e7a.txt'), b'cp437 name\n')
with zipfile.ZipFile('pyutf8.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('na\u00efve/\u20acuro \u65e5\u672c.txt', b'utf-8 name\n')
)";
    sh(dir, "python3 -c " + shell_quote(script));
    expect_same_as_peers(dir / "py64.zip", line("src/a.txt", text) + line("src/sub/b.bin", binary));
    expect_same_as_peers(dir / "pycp437.zip",
                         line("caf\u00E9/\u00C7a \u00E7a.txt", fixtures::to_bytes("cp437 name\n")));
    expect_same_as_peers(dir / "pyutf8.zip", line("na\u00EFve/\u20ACuro \u65E5\u672C.txt",
                                                  fixtures::to_bytes("utf-8 name\n")));
    auto cp437 = ZipReader::open(*platform::File::open_read(dir / "pycp437.zip"));
    ASSERT_TRUE(cp437);
    EXPECT_EQ(cp437->members()[0].flags & 0x0800, 0);
    EXPECT_EQ(cp437->members()[0].raw_name,
              (Bytes{'c', 'a', 'f', 0x82, '/', 0x80, 'a', ' ', 0x87, 'a', '.', 't', 'x', 't'}));
    auto utf8 = ZipReader::open(*platform::File::open_read(dir / "pyutf8.zip"));
    ASSERT_TRUE(utf8);
    EXPECT_NE(utf8->members()[0].flags & 0x0800, 0);
}

class TarPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // Names over 100 bytes: a long last component (GNU 'L' or pax path records),
        // and a long folder path that ustar splits into prefix and name.
        const std::string long_file = "src/" + std::string(120, 'x') + ".txt";
        const std::string deep_dir = "src/" + std::string(60, 'd') + "/" + std::string(60, 'e');
        std::filesystem::create_directories(dir / deep_dir);
        std::filesystem::create_directories(dir / "src/caf\u00E9");
        files = {
            {"src/a.txt", fixtures::to_bytes("plain\n")},
            {long_file, fixtures::sample_data(5000, 41)},
            {deep_dir + "/deep.bin", fixtures::sample_data(70'000, 42)},
            {"src/caf\u00E9/na\u00EFve \u20AC.txt", fixtures::to_bytes("non-ASCII name\n")},
            {"src/empty", {}},
        };
        for (const auto& [name, data] : files)
            quarn::testing::write_file(dir / name, data);
    }

    std::string expected(bool with_long_component = true) const {
        std::string text;
        for (const auto& [name, data] : files)
            if (with_long_component || name.find(std::string(120, 'x')) == std::string::npos)
                text += line(name, data);
        return text;
    }

    // Our entry names in stream order, folders included, against GNU tar's listing.
    void expect_names_like_gnu_tar(const std::string& archive) {
        const auto listed =
            run_command("tar --quoting-style=literal -tf " + shell_quote((dir / archive).string()));
        ASSERT_EQ(listed.status, 0);
        auto file = platform::File::open_read(dir / archive);
        std::unique_ptr<ByteReader> stream = std::make_unique<BufferedFileReader>(std::move(*file));
        if (archive.ends_with(".gz")) stream = std::move(*GzipReader::open(std::move(stream)));
        TarReader tar(*stream);
        std::string names;
        for (;;) {
            auto header = tar.next();
            ASSERT_TRUE(header) << header.error().to_string();
            if (!*header) break;
            names += (*header)->path + "\n";
        }
        EXPECT_EQ(names, listed.output) << archive;
    }

    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
};

TEST_F(TarPeers, GnuTarFormatsAndGzip) {
    QUARN_REQUIRE_PEERS();
    sh(dir, "tar --format=gnu -cf gnu.tar src && tar --format=pax -cf pax.tar src");
    sh(dir, "tar -czf gz.tar.gz src");
    // ustar holds no name component over 100 bytes; the long folder path still needs the
    // prefix field.
    sh(dir, "tar --format=ustar --exclude='*xxxxxxxxxx*' -cf ustar.tar src");
    for (const char* archive : {"gnu.tar", "pax.tar", "gz.tar.gz"}) {
        expect_same_as_peers(dir / archive, expected());
        expect_names_like_gnu_tar(archive);
    }
    expect_same_as_peers(dir / "ustar.tar", expected(false));
    expect_names_like_gnu_tar("ustar.tar");
}

// Every source tarball git, GitHub and GitLab serve begins with a pax global header
// holding the commit id.
TEST_F(TarPeers, GitArchiveWithItsGlobalHeader) {
    QUARN_REQUIRE_PEERS();
    sh(dir, "cd src && git init -q && git add -A && "
            "git -c user.name=t -c user.email=t@t commit -qm files");
    sh(dir, "cd src && git archive --format=tar --prefix=src/ -o ../git.tar HEAD && "
            "git archive --format=tar.gz --prefix=src/ -o ../git.tar.gz HEAD");
    const Bytes tar = quarn::testing::read_bytes(dir / "git.tar");
    ASSERT_GT(tar.size(), 512u);
    ASSERT_EQ(tar[156], 'g');
    for (const char* archive : {"git.tar", "git.tar.gz"}) {
        expect_same_as_peers(dir / archive, expected());
        expect_names_like_gnu_tar(archive);
    }
}

}  // namespace
}  // namespace quarn::formats
