// Fuzz target for the recovery journal reader. Each input is read twice through
// read_journal: once as written, and once with its checksum recomputed over the values
// it holds, so inputs that parse reach the consistency checks behind the checksum.
// Whatever parses must survive a canonical round trip unchanged, and whatever
// read_journal accepts must be exactly the values that were parsed.
//
// Run from the repository root with TMPDIR on a memory file system:
//   TMPDIR=/dev/shm build-fuzz/bin/journal_fuzz -dict=fuzz/journal.dict fuzz/corpus/journal_fuzz
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/journal.hpp"
#include "engine/journal_json.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace quarn;
namespace journal_json = engine::journal_json;

void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken expectation: %s\n", what);
    std::abort();
}

// The journal file of a process-private folder, rewritten for every input.
class ScratchJournal {
public:
    ScratchJournal() {
        m_folder = std::filesystem::temp_directory_path() /
                   ("quarn-journal-fuzz-" + std::to_string(platform::process_id()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directory(m_folder);
        m_path = engine::journal_path_for(m_folder / "archive.zip");
    }
    ~ScratchJournal() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    ScratchJournal(const ScratchJournal&) = delete;
    ScratchJournal& operator=(const ScratchJournal&) = delete;

    Result<engine::Journal> read(std::string_view text) {
        auto file = platform::File::create_or_truncate(m_path);
        expect(file.has_value(), "the scratch journal can be written");
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        expect(file->write_at(0, {bytes, text.size()}).has_value(),
               "the scratch journal can be written");
        file->close();
        return engine::read_journal(m_path);
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchJournal scratch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto as_written = scratch.read(text);
    const auto parsed = journal_json::parse_envelope(text);
    if (as_written) expect(parsed.has_value(), "an accepted journal parses");
    if (!parsed) return 0;

    const auto canonical = journal_json::serialize_journal(parsed->state);
    if (!canonical) return 0;  // a string that is not UTF-8 cannot be written back
    const std::string checksum = engine::sha256_hex(*canonical);
    if (as_written) {
        expect(parsed->checksum == checksum, "an accepted journal carries its own checksum");
        expect(*as_written == parsed->state, "read_journal returns the values in the file");
    }

    std::string file;
    expect(journal_json::serialize_envelope(parsed->state, file).has_value(),
           "a state that serializes also serializes inside its envelope");
    const auto again = journal_json::parse_envelope(file);
    expect(again.has_value(), "the canonical envelope parses");
    expect(again->state == parsed->state, "the canonical round trip keeps every value");
    expect(again->checksum == checksum, "the envelope carries the state's checksum");

    // The same values under a valid checksum: only the consistency checks can refuse.
    const auto resealed = scratch.read(file);
    if (as_written) expect(resealed.has_value(), "the canonical form of a valid journal reads");
    if (resealed) expect(*resealed == parsed->state, "the resealed journal reads back unchanged");
    return 0;
}
