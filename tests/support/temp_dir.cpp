/*
 * Gives tests a private folder that is deleted with its object, whole-file reads and writes,
 * symbolic links and shell commands. Platform differences are settled at compile time: on Windows
 * the command helpers are stubs that report failure or absence. What the system can do is found by
 * trying it: symlinks_supported makes a link in a TempDir of its own, and have_program asks the
 * shell through run_command.
 */
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace quarn::testing {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
#ifdef _WIN32
    // No mkdtemp: a random name, created exclusively (create_directory fails if it exists).
    std::random_device seed;
    std::mt19937_64 random(seed());
    // A taken name makes create_directory return false, and the loop draws another. Other errors
    // use up attempts the same way, so an unusable base ends in the throw after 100 tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("quarn-test-" + std::to_string(random() % 1000000000));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
#else
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string pattern = (base / "quarn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
#endif
}

fs::path fast_temp_base() {
#ifdef _WIN32
    // Under Wine the Linux root is drive Z:, and its memory folder is there too.
    std::error_code ec;
    const fs::path wine_shm = "Z:\\dev\\shm";
    if (fs::is_directory(wine_shm, ec)) return wine_shm;
#else
    // A folder this user cannot write to is passed over, since TempDir has to create its folder
    // inside.
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    if (fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
#endif
    return fs::temp_directory_path();
}

TempDir::~TempDir() {
    // File system errors are collected here and ignored, because a destructor must not throw; what
    // cannot be removed stays behind.
    std::error_code ec;
    // Tests may leave read-only folders behind; make everything removable first.
    for (auto it = fs::recursive_directory_iterator(
             m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Rights are added before increment() descends into the folder, so that its children can
        // be listed and deleted. Links are left out because the change would follow them to a
        // target that may lie outside this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& content) {
    write_file(path,
               std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    const std::string text = read_file(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // Windows has separate link kinds for files and folders. A target that does not exist gets a
    // file link. The creation call resets ec, so the result does not depend on this check.
    if (fs::is_directory(target, ec))
        fs::create_directory_symlink(target, link, ec);
    else
        fs::create_symlink(target, link, ec);
    return !ec;
}

bool symlinks_supported() {
    // The static runs the trial once per process. "target" is not created, so a dangling link is
    // enough as proof.
    static const bool supported = [] {
        const TempDir dir;
        return make_symlink(dir / "target", dir / "link");
    }();
    return supported;
}

void symlink_or_skip_row(const fs::path& target, const fs::path& link) {
    if (!make_symlink(target, link)) throw LinksUnavailable{};
}

std::string shell_quote(std::string_view argument) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

#ifdef _WIN32
// The default result has status -1 and no output, so callers see a command that failed.
CommandResult run_command(const std::string&) {
    return {};
}

bool peers_available() {
    return false;
}

bool have_program(std::string_view) {
    return false;
}
#else
CommandResult run_command(const std::string& command_line) {
    CommandResult result;
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    // Output is read to its end first, as a child blocked on a full pipe would keep pclose
    // waiting. A child ended by a signal gives -1, the same as a failed popen.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool have_program(std::string_view name) {
    return run_command("command -v " + shell_quote(name) + " >/dev/null 2>&1").status == 0;
}

bool peers_available() {
    return true;
}
#endif

}  // namespace quarn::testing
