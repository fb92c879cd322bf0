// The first bytes that name a format the program does not read, and the bytes that
// must not be taken for one (a signature cut short, a near miss, a TAR's first name).
#include <gtest/gtest.h>

#include "formats/format_fixtures.hpp"
#include "formats/format_signatures.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats {
namespace {

using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::TempDir;

std::string named(std::string_view bytes) {
    const auto message = unsupported_format_message(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return message ? std::string(*message) : "none";
}

TEST(FormatSignatures, TableOfFirstBytes) {
    const auto refused = [](std::string_view format) {
        return std::string(format) +
               " archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.";
    };
    const std::string bzip2_xz = refused("BZIP2 and XZ");
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BZh91AY&SY"s, bzip2_xz},
        {"BZh"s, bzip2_xz},
        {"\xFD" "7zXZ\0"s, bzip2_xz},
        {"\xFD" "7zXZ"s, "none"},  // five bytes: not yet XZ
        {"7z\xBC\xAF\x27\x1C"s, refused("7z")},
        {"7z\xBC\xAF\x27"s, "none"},
        {"Rar!\x1A\x07\x00"s, refused("RAR")},
        {"Rar!\x1A\x07\x01\x00"s, refused("RAR")},
        {"Rar!  "s, "none"},
        {"\x28\xB5\x2F\xFD"s, refused("Zstandard (zstd)")},
        {"\x28\xB5\x2F"s, "none"},
        {"LZIP\x01"s, refused("lzip")},
        {"LZIP.txt"s, "none"},  // a TAR whose first member is named so
        {"\x1F\x9D\x90"s, refused("Unix compress (.Z)")},
        {"\x1F\x8B\x08"s, "none"},  // gzip is read
        {"PK\x03\x04"s, "none"},
        {"ustar"s, "none"},
        {""s, "none"},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(named(bytes), expected);
    }
}

TEST(FormatSignatures, RealSevenZipArchive) {
    QUARN_REQUIRE_PEERS();
    const TempDir dir;
    quarn::testing::write_file(dir / "a.txt", std::string_view("seven\n"));
    const auto made = run_command("cd " + shell_quote(dir.path().string()) +
                                  " && 7z a -bd -y x.7z a.txt >/dev/null 2>&1");
    ASSERT_EQ(made.status, 0);
    const auto bytes = quarn::testing::read_bytes(dir / "x.7z");
    ASSERT_GE(bytes.size(), kLongestSignature);
    EXPECT_EQ(named({reinterpret_cast<const char*>(bytes.data()), kLongestSignature}),
              "7z archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.");
}

}  // namespace
}  // namespace quarn::formats
