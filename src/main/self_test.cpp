// The headless self-test: builds a small deflate ZIP in a new folder, reclaims it into
// "unpacked", checks every output against what was packed and that the ZIP is empty,
// and writes result.json.
#include "main/self_test.hpp"

#include <array>
#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/operations.hpp"
#include "formats/sha256.hpp"
#include "formats/zip_reader.hpp"
#include "formats/zip_writer.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"

namespace quarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One file of the test archive; `name` is both its entry name in the ZIP and its path below
// "unpacked".
struct Member {
    std::string name;
    Bytes content;
};

std::vector<Member> test_members() {
    const std::string hello = "Quarn runtime verification\n";
    // The bytes count 0 to 255 and start over, so offset 255 holds 255 and offset 256 holds 0;
    // 262,144 bytes make 1,024 such runs.
    Bytes ramp(262'144);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint8_t>(i % 256);
    return {{"hello.txt", Bytes(hello.begin(), hello.end())}, {"nested/data.bin", std::move(ramp)}};
}

Status write_test_zip(const platform::Path& path, const std::vector<Member>& members) {
    platform::File file = TRY(platform::File::create_or_truncate(path));
    formats::ZipWriter writer = TRY(formats::ZipWriter::create(file));
    for (const Member& member : members) {
        TRY(writer.start_file(member.name, formats::ZipEntryOptions{}));
        TRY(writer.write(member.content));
    }
    // Finishing comes before the flush because a ZIP's central directory follows its entries, and
    // the flush has to cover it too.
    TRY(writer.finish());
    TRY(file.flush());
    return {};
}

// A file that cannot be read counts as a mismatch rather than an error, so the caller can still
// write its report. Only the packed names are looked up; additional files in `unpacked` go
// unnoticed.
bool outputs_match(const platform::Path& unpacked, const std::vector<Member>& members) {
    for (const Member& member : members) {
        auto content = platform::read_whole_file(unpacked / member.name, UINT64_MAX);
        if (!content || formats::sha256_hex(*content) != formats::sha256_hex(member.content))
            return false;
    }
    return true;
}

// True needs a ZIP that still opens and lists no members; a file that cannot be opened is an
// error, not an empty archive.
Result<bool> zip_is_empty(const platform::Path& path) {
    platform::File file = TRY(platform::File::open_read(path));
    const formats::ZipReader reader = TRY(formats::ZipReader::open(std::move(file)));
    return reader.members().empty();
}

}  // namespace

Status run_self_test(std::string_view directory_text) {
    const platform::Path directory = platform::path_from_utf8(directory_text);
    if (platform::link_metadata(directory)) return fail("Self-test needs a new directory");
    // No folder can be created under an empty name; the files must not land in the
    // current folder instead.
    if (directory.empty()) return fail(platform::system_error(ENOENT));
    TRY(platform::make_folders(directory));

    const std::vector<Member> members = test_members();
    const platform::Path zip = directory / "runtime-check.zip";
    TRY(write_test_zip(zip, members));

    const std::atomic<bool> never_cancelled{false};
    // An error here returns at once, before result.json exists.
    const engine::JobOutcome outcome = TRY(engine::extract_archive(
        platform::path_to_utf8(zip), platform::path_to_utf8(directory / "unpacked"), true,
        [](engine::ProgressUpdate) {}, never_cancelled));

    // The comparison uses the members kept in memory, since the ZIP should hold none by now.
    const bool hashes_match = outputs_match(directory / "unpacked", members);
    const bool empty = TRY(zip_is_empty(zip));
    // Measured after the extraction, so "source_bytes" is what remains of the ZIP, not its size
    // when packed.
    const std::uint64_t size = TRY(platform::metadata(zip)).size;

    // nlohmann::json keeps object keys sorted byte-wise; dump(2) gives the two-space layout.
    const nlohmann::json report = {{"implementation", "cpp"},
                                   {"output_hashes_match", hashes_match},
                                   {"source_bytes", size},
                                   {"source_is_empty_zip", empty},
                                   {"status", std::string(engine::status_text(outcome.status))},
                                   {"version", "1.0.0"}};
    const std::string text = report.dump(2);
    // The report is written before the verdict below, so a failed check still leaves a result.json
    // showing which of the two flags is false.
    platform::File out = TRY(platform::File::create_or_truncate(directory / "result.json"));
    TRY(out.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));

    if (!hashes_match || !empty) return fail("Runtime verification failed");
    return {};
}

}  // namespace quarn
