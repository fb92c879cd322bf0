// Test helpers: a private temporary folder removed at the end, and whole-file I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    // A folder under `base` instead of the system's temporary folder.
    explicit TempDir(const fs::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(std::string_view child) const { return m_path / child; }

private:
    fs::path m_path;
};

// A folder in memory (/dev/shm) when there is one, else the system's temporary folder:
// for tests that flush files thousands of times, where a disk would make them slow.
fs::path fast_temp_base();

void write_file(const fs::path& path, std::string_view content);
void write_file(const fs::path& path, const std::vector<std::uint8_t>& content);
std::string read_file(const fs::path& path);
std::vector<std::uint8_t> read_bytes(const fs::path& path);

// Runs a shell command line; returns its exit status and captures standard output.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run_command(const std::string& command_line);
// Whether the peer programs (zip, unzip, 7z, bsdtar, GNU tar, python3, diff) can be run
// by the tests: on Linux they are installed by scripts/deps.sh; the Windows build runs
// under Wine, which cannot start them. Tests that need them skip with kNoPeers.
bool peers_available();
inline constexpr const char* kNoPeers =
    "peer tools (zip, unzip, 7z, bsdtar, tar, python3) run only beside the Linux build";
#define QUARN_REQUIRE_PEERS()                                                                 \
    do {                                                                                      \
        if (!::quarn::testing::peers_available()) GTEST_SKIP() << ::quarn::testing::kNoPeers; \
    } while (false)
// Quotes one argument for the shell.
std::string shell_quote(std::string_view argument);
bool have_program(std::string_view name);

// Makes `link` a symbolic link to `target` (a folder link when the target is a folder);
// false when the system refuses (Windows without the privilege, or Wine), so the test
// can skip with kNoSymlinks.
bool make_symlink(const fs::path& target, const fs::path& link);
inline constexpr const char* kNoSymlinks = "this system cannot create symbolic links here";
// Whether make_symlink works here (tried once).
bool symlinks_supported();
#define QUARN_REQUIRE_SYMLINKS()                           \
    do {                                                   \
        if (!::quarn::testing::symlinks_supported())       \
            GTEST_SKIP() << ::quarn::testing::kNoSymlinks; \
    } while (false)
// For one row of a table of cases: make_symlink, or throw LinksUnavailable, which the
// table's loop catches to skip that row alone.
struct LinksUnavailable {};
void symlink_or_skip_row(const fs::path& target, const fs::path& link);
// The same for a row whose fixture is made by a peer program.
struct PeersUnavailable {};

}  // namespace quarn::testing
