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
    std::random_device random;
    const engine::Path path = folder / fmt::format("quarn-stdin-{:08x}{:08x}.tar", random(), random());
    platform::File file = TRY(platform::File::create_new(path));
    StdinArchive spooled(engine::path_text(path));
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

StdinArchive::StdinArchive(StdinArchive&& other) noexcept : m_path(std::move(other.m_path)) {
    other.m_path.clear();
}

StdinArchive::~StdinArchive() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(engine::path_from_text(m_path), ignored);
}

}  // namespace quarn::cli
