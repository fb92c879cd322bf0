// The strict ZIP layout model. Reclaim mode cuts the archive at a member's local
// header, which is only safe when every byte of the file is accounted for: members in
// file order, each member's bytes (local header, name, extra, payload, optional data
// descriptor) ending exactly where the next begins, the last ending exactly where the
// central directory begins, and the end records closing the file. Any deviation is
// refused with one specific message; nothing is repaired.
//
// The parser reads headers, descriptors, the directory and the end records only; it
// never reads or decompresses member payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::zip_layout {

// One ZIP member with its raw central-directory record. `raw_central` is the
// authority: every other field derives from it again through parse_central_record
// (a name from an earlier version's journal may keep that version's spelling, see
// is_recorded_name), and metadata commits write it back unchanged.
struct RawEntry {
    std::string name;
    std::uint64_t header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    bool is_dir = false;
    std::uint32_t external_attr = 0;
    std::vector<std::uint8_t> raw_central;
    friend bool operator==(const RawEntry&, const RawEntry&) = default;
};

struct ZipLayout {
    std::vector<RawEntry> entries;  // ascending by header_offset
    std::vector<std::uint8_t> comment;
    std::uint64_t directory_offset = 0;
    std::uint64_t file_length = 0;
};

// Limit on the central directory a reclaim run will hold in memory and rewrite.
inline constexpr std::uint64_t kMaxDirectorySize = 134'217'728;

Result<ZipLayout> read_zip_layout(const platform::File& source);
// The end records and the directory only, with the same rules, but no member's local
// record is read: for an archive whose last members' bytes a metadata commit may
// already have overwritten with the new directory.
Result<ZipLayout> read_zip_directory(const platform::File& source);
Result<RawEntry> parse_central_record(std::span<const std::uint8_t> record);
// Whether `recorded` names the member `derived` (parsed from its raw record) describes:
// it is the decoded name, or the decoding by flag bit 11 alone that recovery journals
// written before names honoured the host system and the Unicode Path field hold. A run
// resumed from such a journal keeps its spelling, so all its outputs follow one rule.
Result<bool> is_recorded_name(std::string_view recorded, const RawEntry& derived);
// Reads members' local records (header, name, extra field, data descriptor) for
// verify_local_header, member after member in ascending offset order. Where members
// are small, the local headers of many lie in one stretch of the file, and one large
// read serves them all instead of a positioned read each; where they lie further apart,
// each record is read on its own, since copying the data between them would cost more
// than the calls it saves.
class LocalRecordReader {
public:
    // `members` ascending by offset, all below `end`, where the central directory starts.
    LocalRecordReader(const platform::File& source, std::span<const RawEntry> members,
                      std::uint64_t end);
    // Exactly `length` bytes at `offset`, or "ZIP record extends beyond the file". The
    // bytes stay valid until the next read: no copy and no allocation per record.
    Result<std::span<const std::uint8_t>> read(std::uint64_t offset, std::uint64_t length);

private:
    // The index of the first member whose local header lies after `offset`.
    std::size_t first_member_after(std::uint64_t offset);

    const platform::File& m_source;
    std::span<const RawEntry> m_members;
    std::size_t m_next = 0;  // where first_member_after resumes
    std::uint64_t m_end;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_window_start = 0;
    std::vector<std::uint8_t> m_record;  // the last record read on its own
};

// Checks one member against its local header and the next boundary `bound`.
Status verify_local_header(LocalRecordReader& reader, const RawEntry& entry, std::uint64_t bound);
// The data of the one extra field with `header_id`, none, or an error for a malformed block.
Result<std::optional<std::span<const std::uint8_t>>> find_extra_field(
    std::span<const std::uint8_t> block, std::uint16_t header_id);
// Exactly `length` bytes at `offset`, or "ZIP record extends beyond the file".
Result<std::vector<std::uint8_t>> read_exact_at(const platform::File& source, std::uint64_t offset,
                                                std::uint64_t length);

// Rewrites the central directory of `survivors` at `cutoff`, cuts the file after the
// end records and flushes data and length. Idempotent for the same inputs.
Status commit_zip_metadata(platform::File& source, std::span<const RawEntry> survivors,
                           std::uint64_t cutoff, std::span<const std::uint8_t> comment);

}  // namespace quarn::zip_layout
