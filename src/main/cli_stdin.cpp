#include "main/cli_stdin.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "engine/records.hpp"
#include "platform/file.hpp"

namespace quarn::cli {
namespace {

bool starts_with(const std::array<std::uint8_t, 4>& head, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

Result<StdinArchive> StdinArchive::read() {
    std::array<std::uint8_t, 1 << 16> buffer{};
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    std::array<std::uint8_t, 4> head{};
    std::memcpy(head.data(), buffer.data(), std::min(got, head.size()));
    if (starts_with(head, got, "PK\x03\x04") || starts_with(head, got, "PK\x05\x06") ||
        starts_with(head, got, "PK\x07\x08"))
        return fail("A ZIP cannot be read from a pipe: its catalogue is at its end, so ZIP needs a "
                    "file. Save it to a file first");

    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return fail(with_context(Error(error.message()), "No temporary folder for standard input"));
    // A folder of its own that only this user may enter: the archive may be private,
    // and the shared temporary folder is readable by all.
    std::random_device random;
    engine::Path own;
    for (int attempt = 0;; ++attempt) {
        own = folder / fmt::format("quarn-stdin-{:08x}{:08x}", random(), random());
        if (std::filesystem::create_directory(own, error)) break;
        if (error || attempt == 100)
            return fail(with_context(Error(error ? error.message() : "name taken"),
                                     "Cannot make a temporary folder for standard input"));
    }
    StdinArchive spooled(engine::path_text(own));
    std::filesystem::permissions(own, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    if (error) return fail(with_context(Error(error.message()), "Cannot make a temporary folder for standard input"));
    const engine::Path path = own / "archive";
    platform::File file = TRY(platform::File::create_new(path));
    for (;;) {
        if (got > 0) TRY(with_context(file.write({buffer.data(), got}), "Cannot keep standard input"));
        if (got < buffer.size()) {
            if (std::ferror(stdin))
                return fail(fmt::format("Cannot read standard input: {}", std::strerror(errno)));
            if (std::feof(stdin)) break;
        }
        got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    }
    file.close();
    return spooled;
}

StdinArchive::StdinArchive(StdinArchive&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_path(std::move(other.m_path)) {
    other.m_folder.clear();
}

StdinArchive::~StdinArchive() {
    if (m_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(engine::path_from_text(m_folder), ignored);
}

}  // namespace quarn::cli
