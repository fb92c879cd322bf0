// Members' dates and modes where command-line users and scripts meet them: list -l,
// list --json, and create with --reproducible or SOURCE_DATE_EPOCH.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/cli_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// 2038-01-20 10:00:00 UTC as the extended timestamp holds it.
const Bytes kTimestamp2038 = extra_field(0x5455, {0x01, 0xA0, 0xB0, 0x01, 0x80});

fs::path sample_zip(const fs::path& dir) {
    ZipPlan plan;
    ZipMember key = stored_member("key", "secret");
    key.external_attr = 0100600u << 16;
    key.central_extra = kTimestamp2038;
    key.mod_date = (58 << 9) | (1 << 5) | 20;  // 2038-01-20: the timestamp is unsigned
    ZipMember dos = stored_member("dos.txt", "x");
    dos.version_made_by = 0x0014;  // MS-DOS: no Unix mode
    dos.external_attr = 0x20;
    dos.mod_date = (44 << 9) | (3 << 5) | 4;  // 2024-03-04 12:34:56 local time
    dos.mod_time = (12 << 11) | (34 << 5) | 28;
    plan.members = {key, dos};
    write_zip(dir / "sample.zip", plan);
    return dir / "sample.zip";
}

TEST(CliMetadata, ListShowsEachMembersDateAndMode) {
    const TempDir dir;
    const fs::path zip = sample_zip(dir.path());
    auto json = cli({"list", "--json", zip.string()});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json entries = Json::parse(json.out).at("entries");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at("modified"), "2038-01-20T10:00:00Z");
    EXPECT_EQ(entries[0].at("mode"), "0600");
    EXPECT_TRUE(entries[1].at("modified").is_string());  // local time: depends on the zone
    EXPECT_FALSE(entries[1].contains("mode"));  // an MS-DOS host records no mode

    auto text = cli({"list", "-l", zip.string()});
    ASSERT_EQ(text.code, 0) << text.err;
    // The date the user's clock shows for the member's instant; 2038-01-20 everywhere
    // within a day of UTC.
    EXPECT_NE(text.out.find("2038-01-20 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2024-03-04 12:34"), std::string::npos) << text.out;
}

TEST(CliMetadata, ReproducibleCreateGivesTheSameBytesEveryTime) {
    const TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    write_file(dir / "tree" / "sub" / "a.txt", "alpha");
    const auto pack = [&](const std::string& name) {
        const auto result = cli({"create", "--reproducible", (dir / name).string(),
                                 (dir / "tree").string()});
        EXPECT_EQ(result.code, 0) << result.err;
        return read_bytes(dir / name);
    };
    const Bytes first = pack("1.zip");
    fs::last_write_time(dir / "tree" / "sub" / "a.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(1000));
    EXPECT_EQ(pack("2.zip"), first);
    auto json = cli({"list", "--json", (dir / "1.zip").string()});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json listing = Json::parse(json.out);
    for (const Json& entry : listing.at("entries")) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry.at("mode"), entry.at("is_dir").get<bool>() ? "0755" : "0644");
    }
    // Without the option the member carries the file's time.
    const auto real = cli({"create", (dir / "real.zip").string(), (dir / "tree").string()});
    ASSERT_EQ(real.code, 0) << real.err;
    EXPECT_NE(read_bytes(dir / "real.zip"), first);
}

#ifndef _WIN32
// SOURCE_DATE_EPOCH for one child process.
class SourceDateEpoch {
public:
    explicit SourceDateEpoch(const char* value) { ::setenv("SOURCE_DATE_EPOCH", value, 1); }
    ~SourceDateEpoch() { ::unsetenv("SOURCE_DATE_EPOCH"); }
};

TEST(CliMetadata, SourceDateEpochFixesEveryMembersTime) {
    const TempDir dir;
    fs::create_directories(dir / "tree");
    write_file(dir / "tree" / "a.txt", "alpha");
    {
        const SourceDateEpoch epoch("2147594400");
        const auto result = cli({"create", (dir / "x.zip").string(), (dir / "tree").string()});
        ASSERT_EQ(result.code, 0) << result.err;
    }
    auto json = cli({"list", "--json", (dir / "x.zip").string()});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json listing = Json::parse(json.out);
    for (const Json& entry : listing.at("entries"))
        EXPECT_EQ(entry.at("modified"), "2038-01-20T10:00:00Z") << entry.dump();
}
#endif

}  // namespace
}  // namespace quarn::testing
