/*
 * Adapts C's buffered stdin to the engine's ByteReader interface; the readers made here hold no
 * state and share the process's single stream position.
 */
#include "main/cli_stdin.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quarn::cli {
namespace {

class StandardInput final : public formats::ByteReader {
public:
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return 0;
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        // Bytes read before an error are still returned; the error flag stays set, so a later read
        // that gets nothing fails.
        if (got == 0 && std::ferror(stdin))
            return fail(std::string("Cannot read standard input: ") + std::strerror(errno));
        return got;
    }
};

}  // namespace

std::unique_ptr<formats::ByteReader> standard_input() {
    return std::make_unique<StandardInput>();
}

}  // namespace quarn::cli
