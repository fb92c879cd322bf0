// Fuzz target for open_archive on a file: format recognition by content, the ZIP and
// TAR (and TAR.GZ) catalogues, the name rules and the reclaim note. An archive that
// opens must have a summary that agrees with its own catalogue; when it is small enough
// to unpack quickly it is then tested and extracted, and both must agree with the
// catalogue, byte for byte, and leave nothing outside the destination.
//
// Run from the repository root with TMPDIR on a memory file system (the input is
// written to a file there once per run and rewritten for every input):
//   TMPDIR=/dev/shm build-fuzz/bin/open_archive_fuzz -dict=fuzz/zip.dict \
//       fuzz/corpus/open_archive_fuzz
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/opening.hpp"
#include "engine/operations.hpp"
#include "engine/path_rules.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace quarn;
namespace fs = std::filesystem;

// Beyond this the input is only listed: unpacking a bomb proves nothing new here and
// would slow the run.
constexpr std::uint64_t kMaxUnpacked = 32 << 20;
constexpr std::size_t kMaxEntriesToExtract = 256;

void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken expectation: %s\n", what);
    std::abort();
}

class Scratch {
public:
    Scratch() {
        m_folder = fs::temp_directory_path() /
                   ("quarn-open-archive-fuzz-" + std::to_string(platform::process_id()));
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        fs::create_directory(m_folder / "inside");
        m_archive = m_folder / "inside" / "input";
        m_destination = m_folder / "inside" / "out";
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void hold(const std::uint8_t* data, std::size_t size) {
        fs::remove_all(m_destination);
        auto file = platform::File::create_or_truncate(m_archive);
        expect(file.has_value(), "the scratch archive can be written");
        expect(file->write_at(0, {data, size}).has_value(), "the scratch archive can be written");
    }
    const fs::path& archive() const { return m_archive; }
    const fs::path& destination() const { return m_destination; }
    // Everything in the scratch folder apart from the archive and the destination.
    bool only_archive_and_destination() const {
        std::size_t items = 0;
        for (const auto& item : fs::directory_iterator(m_folder / "inside")) {
            const auto& path = item.path();
            if (path != m_archive && path != m_destination) return false;
            ++items;
        }
        return items <= 2 &&
               std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()) == 1;
    }

private:
    fs::path m_folder;
    fs::path m_archive;
    fs::path m_destination;
};

void check_summary(const engine::ArchiveSummary& summary, std::size_t size) {
    expect(summary.format == engine::ArchiveFormat::Zip ||
               summary.format == engine::ArchiveFormat::Tar,
           "the format is ZIP or TAR");
    expect(summary.archive_size == size && summary.original_size == size,
           "the sizes are the file's");
    expect(engine::validate_entries(summary.entries).has_value(), "the catalogue is valid");
    std::uint64_t unpacked = 0, files = 0, folders = 0, largest = 0;
    for (const engine::ArchiveEntry& entry : summary.entries) {
        unpacked += entry.size;
        ++(entry.is_dir ? folders : files);
        largest = std::max(largest, entry.size);
        expect(!entry.encrypted, "no encrypted entry is listed");
    }
    expect(unpacked == summary.unpacked_size && files == summary.file_count &&
               folders == summary.folder_count && largest == summary.largest_entry,
           "the totals are the catalogue's");
    expect(summary.reclaim_compatible ==
               (summary.format == engine::ArchiveFormat::Zip && summary.reclaim_note.empty()),
           "reclaim is offered exactly for a ZIP without a note");
    expect(!summary.recovery_pending, "no journal, no recovery");
    expect(summary.member_overlap.empty() ||
               (summary.format == engine::ArchiveFormat::Zip && !summary.reclaim_compatible),
           "members that overlap are never laid out as reclaim needs");
}

// Members that share bytes: the test and extraction refuse before their pass, so
// however much the catalogue claims, nothing is written, not even the destination.
void check_overlap_refused(const Scratch& scratch) {
    const engine::CancelFlag cancel{false};
    const auto tested = engine::test_archive(scratch.archive().string(), {}, cancel);
    const auto extracted = engine::extract_archive(
        scratch.archive().string(), scratch.destination().string(), false, {}, cancel);
    expect(!tested && !extracted, "members that overlap are neither tested nor extracted");
    expect(!fs::exists(scratch.destination()), "a refused overlap writes nothing");
}

// Test and extraction read the same data: both succeed or both fail, and what is
// written is exactly what the catalogue lists.
void check_unpacking(const engine::ArchiveSummary& summary, const Scratch& scratch) {
    const engine::CancelFlag cancel{false};
    const auto tested = engine::test_archive(scratch.archive().string(), {}, cancel);
    const auto extracted = engine::extract_archive(
        scratch.archive().string(), scratch.destination().string(), false, {}, cancel);
    expect(scratch.only_archive_and_destination(), "nothing is written outside the destination");
    if (extracted) expect(tested.has_value(), "what extracts also tests");
    if (!tested) return;
    // A name Windows accepts can still be too long for this file system.
    if (!extracted && extracted.error().to_string().find("too long") != std::string::npos) return;
    expect(extracted.has_value(), "what tests also extracts");
    expect(tested->bytes == summary.unpacked_size && extracted->bytes == summary.unpacked_size,
           "every byte of the catalogue is read and written");
    expect(extracted->files == summary.file_count, "every file is written");
    for (const engine::ArchiveEntry& entry : summary.entries) {
        const auto output = engine::destination_path_for(scratch.destination(), entry.name);
        expect(output.has_value(), "a listed name has an output path");
        if (entry.is_dir) {
            expect(fs::is_directory(*output), "a folder entry is a folder");
        } else {
            expect(fs::is_regular_file(*output) && fs::file_size(*output) == entry.size,
                   "a file entry is a file of its size");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    scratch.hold(data, size);
    const auto summary = engine::open_archive(scratch.archive().string());
    if (!summary) return 0;
    check_summary(*summary, size);
    if (!summary->member_overlap.empty())
        check_overlap_refused(scratch);
    else if (summary->unpacked_size <= kMaxUnpacked &&
             summary->entries.size() <= kMaxEntriesToExtract)
        check_unpacking(*summary, scratch);
    return 0;
}
