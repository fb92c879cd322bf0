// Every archive of the peer corpus (tests/fixtures/corpus, see MANIFEST.md) is either
// read or refused with an error, never a crash. Each file is opened the way the
// catalogue does it: as a ZIP first; if the ZIP reader refuses it, as TAR, through the
// gzip stream when it starts with 1F 8B. Every member is read to its end, so CRC,
// size and trailer checks run. The table records what happens per file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "formats/format_fixtures.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/tar_reader.hpp"
#include "formats/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats {
namespace {

namespace fs = std::filesystem;

std::string describe_zip(const ZipReader& zip, CodecBackend backend) {
    std::string text = "ZIP " + std::to_string(zip.members().size());
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::size_t i = 0; i < zip.members().size(); ++i) {
        auto member = zip.open_member(i, backend);
        if (!member) {
            text += " | " + member.error().to_string();
            continue;
        }
        for (;;) {
            auto n = (*member)->read(buffer);
            if (!n) {
                text += " | " + n.error().to_string();
                break;
            }
            if (*n == 0) break;
        }
    }
    return text;
}

Result<std::string> list_tar(ByteReader& stream) {
    TarReader tar(stream);
    std::string text;
    std::size_t count = 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    while (auto header = TRY(tar.next())) {
        ++count;
        // Only regular files are read, as the catalogue refuses every other type.
        if (header->type_flag != '0' && header->type_flag != '\0') {
            text += std::string(" [") + (header->type_flag ? header->type_flag : '0') + "]";
            if (header->type_flag != '5') return "TAR " + std::to_string(count) + text;
        }
        while (TRY(tar.read_data(buffer)) > 0) {
        }
    }
    TRY(tar.drain());
    return "TAR " + std::to_string(count) + text;
}

std::string describe(const fs::path& path, CodecBackend backend) {
    auto file = platform::File::open_read(path);
    if (!file) return "cannot open: " + file.error().to_string();
    auto duplicate = file->duplicate();
    auto zip = ZipReader::open(std::move(*duplicate));
    if (zip) return describe_zip(*zip, backend);
    std::uint8_t magic[2] = {};
    const std::size_t n = file->read_at(0, magic).value_or(0);
    std::unique_ptr<ByteReader> stream = std::make_unique<BufferedFileReader>(std::move(*file));
    if (n == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        auto gzip = GzipReader::open(std::move(stream), backend);
        if (!gzip) return "gzip: " + gzip.error().to_string();
        stream = std::move(*gzip);
    }
    auto tar = list_tar(*stream);
    return tar ? *tar : "not ZIP, TAR: " + tar.error().to_string();
}

// What happens to each corpus file. "ZIP n" lists n members, each refused or failed
// member adds its error; "TAR n" counts the entries read, "[t]" an entry of type t
// (listing stops at the first type other than file or folder, as the catalogue does).
const std::map<std::string, std::string>& expectations() {
    static const std::map<std::string, std::string> table = {
        {"go-no-datadesc-sig.zip", "ZIP 2"},
        {"test_compat_bzip2_1.tbz", "not ZIP, TAR: TAR header checksum mismatch"},
        {"test_compat_gtar_1.tar", "TAR 2 [2]"},
        {"test_compat_gzip_1.tgz", "TAR 6"},
        // The text after the gzip member follows the TAR's end-of-archive blocks.
        {"test_compat_gzip_2.tgz", "TAR 6"},
        {"test_compat_mac-1.tar", "TAR 9 [5] [5] [5]"},
        {"test_compat_plexus_archiver_tar.tar", "TAR 1"},
        {"test_compat_star_acl_posix1e.tar", "TAR 3 [5]"},
        {"test_compat_tar_directory_1.tar", "TAR 1"},
        {"test_compat_tar_hardlink_1.tar", "TAR 2 [1]"},
        {"test_compat_xz_1.txz", "not ZIP, TAR: TAR archive is truncated"},
        {"test_compat_zip_1.zip", "ZIP 2"},
        {"test_compat_zip_2.zip", "ZIP 2"},
        {"test_compat_zip_3.zip", "ZIP 2"},
        {"test_compat_zip_4.zip", "ZIP 3"},
        {"test_compat_zip_5.zip", "ZIP 12"},
        {"test_compat_zip_6.zip", "ZIP 2"},
        {"test_compat_zip_8.zip", "ZIP 1"},
        {"test_pax_filename_encoding.tar", "TAR 2"},
        {"test_read_format_gtar_redundant_L.tar", "TAR 1"},
        {"test_read_format_gtar_sparse_1_13.tar", "TAR 1 [S]"},
        {"test_read_format_gtar_sparse_1_17_posix00.tar", "TAR 1 [S]"},
        {"test_read_format_gtar_sparse_1_17_posix10.tar", "TAR 1 [S]"},
        {"test_read_format_tar_concatenated.tar", "TAR 1"},
        {"test_read_format_tar_empty_filename.tar", "TAR 1 [5]"},
        {"test_read_format_tar_empty_pax.tar", "TAR 0"},
        {"test_read_format_tar_empty_with_gnulabel.tar", "TAR 1 [V]"},
        {"test_read_format_tar_invalid_pax_size.tar",
         "not ZIP, TAR: TAR pax header has an invalid size"},
        {"test_read_format_tar_pax_g_large.tar", "not ZIP, TAR: TAR extended header is too large"},
        {"test_read_format_tar_pax_global_header.tar",
         "not ZIP, TAR: Unsafe TAR global header: it sets one path or link path for every entry"},
        {"test_read_format_ustar_filename_eucjp.tar", "TAR 2"},
        {"test_read_format_zip.zip", "ZIP 3 | ZIP member CRC-32 mismatch: file2"},
        {"test_read_format_zip_7075_utf8_paths.zip", "ZIP 4"},
        {"test_read_format_zip_7z_deflate.zip", "ZIP 3"},
        {"test_read_format_zip_7z_lzma.zip",
         "ZIP 9 | Unsupported ZIP compression method 14: "
         "_installdir/abc_tools/2000.9-beta11/bin/abc_measurement_analysis_sample | Unsupported "
         "ZIP compression method 14: "
         "_installdir/abc_tools/2000.9-beta11/samples/abc_measurement_analysis_sample/src/"
         "abc_measurement_analysis_sample.py"},
        {"test_read_format_zip_bzip2.zipx", "ZIP 1 | Unsupported ZIP compression method 12: vimrc"},
        {"test_read_format_zip_comment_stored_1.zip", "ZIP 2"},
        {"test_read_format_zip_comment_stored_2.zip", "ZIP 2"},
        {"test_read_format_zip_deflate64.zip",
         "ZIP 4 | Unsupported ZIP compression method 9: dirlink | Unsupported ZIP compression "
         "method 9: xyzxyzxyzxyzxyzxyzxyzxyzxyzxyz/abcabcabcabcabcabcabcabcabcabc.txt | "
         "Unsupported ZIP compression method 9: xyzxyzxyzxyzxyzxyzxyzxyzxyzxyz/symlink.txt"},
        {"test_read_format_zip_encryption_data.zip",
         "ZIP 2 | ZIP member is encrypted: bar.txt | ZIP member is encrypted: foo.txt"},
        {"test_read_format_zip_encryption_header.zip",
         "not ZIP, TAR: TAR header checksum mismatch"},
        {"test_read_format_zip_encryption_partially.zip",
         "ZIP 2 | ZIP member is encrypted: foo.txt"},
        {"test_read_format_zip_extra_padding.zip", "not ZIP, TAR: TAR archive is truncated"},
        {"test_read_format_zip_filename_cp866.zip", "ZIP 2"},
        {"test_read_format_zip_filename_utf8_ru.zip", "ZIP 2"},
        {"test_read_format_zip_jar.jar", "ZIP 1"},
        {"test_read_format_zip_mac_metadata.zip", "ZIP 3"},
        {"test_read_format_zip_malformed1.zip", "not ZIP, TAR: TAR archive is truncated"},
        {"test_read_format_zip_msdos.zip", "ZIP 6"},
        {"test_read_format_zip_nofiletype.zip", "ZIP 2"},
        {"test_read_format_zip_padded1.zip", "ZIP 2"},
        {"test_read_format_zip_padded2.zip", "ZIP 2"},
        {"test_read_format_zip_sfx", "ZIP 2"},
        {"test_read_format_zip_size_exceeds_declared_stored.zip",
         "ZIP 2 | ZIP member is larger than its declared size: first"},
        {"test_read_format_zip_symlink.zip", "ZIP 2"},
        {"test_read_format_zip_traditional_encryption_data.zip",
         "ZIP 2 | ZIP member is encrypted: bar.txt | ZIP member is encrypted: foo.txt"},
        {"test_read_format_zip_uncompressed_size_off_by_4gib.zip",
         "ZIP 1 | ZIP member size mismatch: hello.txt"},
        {"test_read_format_zip_winzip_aes256_stored.zip",
         "ZIP 1 | ZIP member is encrypted: README"},
        {"test_read_format_zip_with_invalid_traditional_eocd.zip", "ZIP 2"},
        {"test_read_format_zip_xz_multi.zipx",
         "ZIP 3 | Unsupported ZIP compression method 95: bash.bashrc | Unsupported ZIP compression "
         "method 95: pacman.conf | Unsupported ZIP compression method 95: profile"},
        {"test_read_format_zip_zip64a.zip", "ZIP 1"},
        {"test_read_format_zip_zip64b.zip", "ZIP 1"},
        {"test_read_pax_empty_val_no_nl.tar", "not ZIP, TAR: TAR pax header is malformed"},
        {"test_write_disk_mac_metadata.tar.gz", "TAR 2"},
        {"writer-big-long.tar", "not ZIP, TAR: TAR archive is truncated"},
    };
    return table;
}

TEST(Corpus, EveryArchiveIsReadOrRefusedNeverCrashes) {
    const fs::path corpus = QUARN_CORPUS_DIR;
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".md") || name == "SHA256SUMS") continue;
        ++seen;
        SCOPED_TRACE(name);
        const std::string isal = describe(entry.path(), CodecBackend::IsaL);
        const std::string zlib = describe(entry.path(), CodecBackend::Zlib);
        EXPECT_EQ(isal, zlib);
        const auto expected = expectations().find(name);
        if (expected == expectations().end()) {
            ADD_FAILURE() << "no expectation for {\"" << name << "\", \"" << isal << "\"},";
            continue;
        }
        EXPECT_EQ(isal, expected->second);
    }
    EXPECT_EQ(seen, expectations().size());
}

TEST(Corpus, NamesAndDataAgreeWithPython) {
    QUARN_REQUIRE_PEERS();
    // Readable archives with something special: prefixes with and without adjusted
    // offsets, comments, ZIP64, data descriptors, CP437 names, GNU long names, pax
    // records and a multi-member gzip stream.
    for (const char* name : {
             "test_read_format_zip_sfx",
             "test_read_format_zip_padded1.zip",
             "test_read_format_zip_padded2.zip",
             "test_compat_zip_4.zip",
             "test_read_format_zip_comment_stored_2.zip",
             "test_read_format_zip_zip64a.zip",
             "test_read_format_zip_zip64b.zip",
             "test_read_format_zip_filename_cp866.zip",
             "go-no-datadesc-sig.zip",
             "test_compat_zip_5.zip",
             "test_read_format_zip_with_invalid_traditional_eocd.zip",
             "test_compat_gzip_1.tgz",
             "test_write_disk_mac_metadata.tar.gz",
             "test_compat_plexus_archiver_tar.tar",
         }) {
        SCOPED_TRACE(name);
        const fs::path path = fs::path(QUARN_CORPUS_DIR) / name;
        auto ours = fixtures::quarn_listing(path);
        ASSERT_TRUE(ours) << ours.error().to_string();
        EXPECT_EQ(*ours, fixtures::python_listing(path));
    }
    // Where Python differs from unzip, bsdtar and GNU tar, the others are followed:
    // the Unicode Path field with a stale CRC is ignored (names are CP437) although the
    // local names differ, and of redundant GNU long names the last one applies.
    const auto listing = [](const char* name) {
        auto text = fixtures::quarn_listing(fs::path(QUARN_CORPUS_DIR) / name);
        EXPECT_TRUE(text) << text.error().to_string();
        return text.value_or("");
    };
    const std::string same =
        " 9 b1ab25c55913c95cc6913f1dbce9bef185ebf00a64553a8ef194193e52ea5015\n";
    EXPECT_EQ(listing("test_read_format_zip_7075_utf8_paths.zip"),
              "File 1.txt" + same + "File 2 - \u00F6.txt" + same + "File 3 - \u00E4.txt" + same +
                  "File 4 - \u00E5.txt" + same);
    const auto gnu_tar = quarn::testing::run_command(
        "tar -tf " + quarn::testing::shell_quote(std::string(QUARN_CORPUS_DIR) +
                                                 "/test_read_format_gtar_redundant_L.tar"));
    const std::string long_name = listing("test_read_format_gtar_redundant_L.tar");
    EXPECT_EQ(long_name.substr(0, long_name.find(' ')) + "\n", gnu_tar.output);
    // The CP437 reading of names written in another code page, as the peers show it.
    EXPECT_EQ(listing("test_read_format_zip_filename_cp866.zip").substr(0, 13),
              "\u00C5\u00C9\u00EA\u00E9\u00E0\u00C6 ");
}

}  // namespace
}  // namespace quarn::formats
