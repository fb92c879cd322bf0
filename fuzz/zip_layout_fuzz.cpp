// Fuzzes read_zip_layout over a file holding the input. For every archive it accepts,
// the layout's invariants are checked, the ZIP reader must see every member exactly as
// the layout does (reclaim reads members through it and stops on any disagreement),
// and the last member is removed with commit_zip_metadata, which must succeed and leave
// an archive that parses to exactly the survivors. Any broken expectation aborts, so
// libFuzzer reports it.
//
// Run from the repository root, ideally with TMPDIR on a memory file system (the
// commit flushes the scratch file):
//   TMPDIR=/dev/shm build-fuzz/bin/zip_layout_fuzz -dict=fuzz/zip.dict fuzz/corpus/zip_layout_fuzz
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "formats/byte_order.hpp"
#include "formats/zip_reader.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"
#include "zip_layout/zip_layout.hpp"

namespace {

using namespace quarn;
using zip_layout::RawEntry;
using zip_layout::ZipLayout;

void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken expectation: %s\n", what);
    std::abort();
}

// One scratch file per process, rewritten for every input.
class ScratchFile {
public:
    ScratchFile() {
        m_path = std::filesystem::temp_directory_path() /
                 ("quarn-zip-layout-fuzz-" + std::to_string(platform::process_id()) + ".zip");
        (void)platform::remove_file(m_path);
        auto file = platform::File::create_new(m_path);
        expect(file.has_value(), "the scratch file can be created");
        m_file = std::move(*file);
    }
    ~ScratchFile() {
        m_file.close();
        (void)platform::remove_file(m_path);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    platform::File& hold(std::span<const std::uint8_t> data) {
        expect(m_file.set_length(0).has_value(), "the scratch file can be emptied");
        expect(m_file.write_at(0, data).has_value(), "the scratch file can be written");
        return m_file;
    }

private:
    std::filesystem::path m_path;
    platform::File m_file;
};

void check_layout(const ZipLayout& layout, std::size_t input_size) {
    expect(layout.file_length == input_size, "file length is the input size");
    expect(layout.comment.size() <= 0xFFFF, "comment fits its length field");
    expect(layout.directory_offset < layout.file_length, "directory lies inside the file");
    if (layout.entries.empty()) {
        expect(layout.directory_offset == 0, "an empty archive has its directory at 0");
        return;
    }
    expect(layout.entries.front().header_offset == 0, "the first member starts the file");
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const RawEntry& entry = layout.entries[i];
        const std::uint64_t bound = i + 1 < layout.entries.size()
                                        ? layout.entries[i + 1].header_offset
                                        : layout.directory_offset;
        expect(entry.header_offset < bound, "members are in strictly ascending order");
        expect(bound - entry.header_offset >= 30 + entry.compressed_size,
               "a member holds its local header and payload");
        const auto again = zip_layout::parse_central_record(entry.raw_central);
        expect(again.has_value() && *again == entry, "an entry derives from its raw record");
    }
}

// Reclaim opens each member by name through the ZIP reader and insists on the layout's
// name, sizes, CRC-32 and offset; an archive the layout accepts must pass that check.
void check_reader_agrees(const platform::File& file, const ZipLayout& layout) {
    auto handle = file.duplicate();
    expect(handle.has_value(), "the scratch file can be duplicated");
    const auto reader = formats::ZipReader::open(std::move(*handle));
    expect(reader.has_value(), "the ZIP reader opens what the layout accepts");
    expect(reader->members().size() == layout.entries.size(), "both see the same member count");
    std::set<std::string> names;
    for (const RawEntry& entry : layout.entries)
        names.insert(entry.name);
    const bool unique = names.size() == layout.entries.size();
    for (const RawEntry& entry : layout.entries) {
        const auto index = reader->find(entry.name);
        expect(index.has_value(), "the reader finds every member by its layout name");
        if (!unique) continue;  // find() gives the first of several; reclaim refuses those
        const formats::ZipMemberInfo& info = reader->members()[*index];
        expect(info.size == entry.size && info.compressed_size == entry.compressed_size &&
                   info.crc32 == entry.crc32 && info.header_offset == entry.header_offset &&
                   info.flags == entry.flags && info.method == entry.method,
               "the reader sees each member as the layout does");
    }
}

// Removing the last member of an accepted archive always succeeds, and the result is
// the archive of the survivors with the same comment.
void check_commit(platform::File& file, const ZipLayout& layout) {
    const std::span<const RawEntry> entries(layout.entries);
    const auto survivors = entries.first(entries.size() - 1);
    const std::uint64_t cutoff = entries.back().header_offset;
    expect(zip_layout::commit_zip_metadata(file, survivors, cutoff, layout.comment).has_value(),
           "removing the last member of an accepted archive succeeds");
    const auto after = zip_layout::read_zip_layout(file);
    if (!after) {
        // ZIP's own ambiguity: when the 20 bytes in front of the new end record (the end of
        // the last survivor's record) read as a ZIP64 locator, the locator is followed.
        const auto tail = zip_layout::read_exact_at(
            file, file.size().value() - 22 - layout.comment.size() - 20, 4);
        expect(tail && formats::load_u32(tail->data()) == 0x07064B50,
               "the archive of the survivors parses");
        return;
    }
    expect(after->comment == layout.comment, "the comment is kept");
    expect(after->entries.size() == survivors.size(), "exactly the survivors remain");
    for (std::size_t i = 0; i < survivors.size(); ++i)
        expect(after->entries[i] == survivors[i], "each survivor keeps its raw record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch;
    platform::File& file = scratch.hold({data, size});
    const auto layout = zip_layout::read_zip_layout(file);
    if (!layout) return 0;
    check_layout(*layout, size);
    check_reader_agrees(file, *layout);
    if (!layout->entries.empty()) check_commit(file, *layout);
    return 0;
}
