// Writing a new ZIP archive straight into a created-new file (PKWARE APPNOTE 6.3).
//
// Each member's local header is written first with zero CRC and sizes; once its data
// is complete they are patched in place (the file is seekable, so no data descriptor is
// used and flag bit 3 stays clear). Members carry the settings the caller fixes: method
// (stored or deflate) and level, Unix permissions in the external attributes (host
// Unix in "version made by"), MS-DOS time and date, and the ZIP64 switch. A ZIP64
// member's local header holds the ZIP64 field with both sizes; without the switch a
// member that grows past 0xFFFFFFFF bytes fails. The central directory gets a ZIP64
// field for every value that does not fit its 32-bit field, and the ZIP64 end records
// are written whenever a count, size or offset needs them. Flag bit 11 (UTF-8) is set
// exactly when the name has a non-ASCII byte. A member given a UTC time gets the
// extended-timestamp field 0x5455 with it, after any ZIP64 field.
//
// Output goes through a 1 MiB buffer; the encoder sits behind the Compressor interface.
// Deflate members are encoded in blocks on all cores (see compressor.hpp); the stream is
// an ordinary one, so the choice shows only in speed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "formats/compressor.hpp"
#include "formats/zip_records.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace quarn::formats {

struct ZipEntryOptions {
    std::uint16_t method = zip::kMethodDeflate;          // or zip::kMethodStored
    int level = 6;                                       // deflate level 0 to 9
    std::uint32_t unix_mode = zip::kUnixRegular | 0644;  // type and permission bits
    std::uint16_t dos_time = 0;                          // 00:00:00
    std::uint16_t dos_date = zip::kDosDate1980;
    bool zip64 = false;  // ZIP64 local header: room for sizes of any length
    // UTC modification time, seconds since 1970, for the extended-timestamp field 0x5455
    // in the local header and the central record; none writes no such field.
    std::optional<std::int64_t> extended_time;
};

// Encodes file members ahead of a ZipWriter, on any thread (one encoder per thread),
// for members written with add_encoded_file(). For a member shorter than limit() the
// result is exactly what start_file() and write() would make of it in that writer.
class MemberEncoder {
public:
    // For members written with `options` by a writer made with `backend`.
    static Result<MemberEncoder> create(const ZipEntryOptions& options,
                                        std::optional<DeflateBackend> backend = std::nullopt);
    std::size_t limit() const;
    // Encodes `data` (shorter than limit()) into `out`; `data` is left unspecified.
    Status encode(std::vector<std::uint8_t>& data, EncodedMember& out);

private:
    explicit MemberEncoder(std::optional<WholeMemberEncoder> deflate)
        : m_deflate(std::move(deflate)) {}
    std::optional<WholeMemberEncoder> m_deflate;  // none: stored
};

class ZipWriter {
public:
    // Writes from offset 0 of `file`, which must outlive the writer. `deflate_threads`
    // encode deflate members: 0 means one per hardware thread. The bytes written are the
    // same for any number of threads. `backend` picks the block encoder; by default it
    // is the one preferred at each member's level.
    static Result<ZipWriter> create(platform::File& file, unsigned deflate_threads = 0,
                                    std::optional<DeflateBackend> backend = std::nullopt);
    ~ZipWriter();
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;

    // A folder entry: stored, no data, mode 040755, 1980-01-01; a missing final '/' is
    // added.
    Status add_folder(std::string_view name);
    // The same with the permission bits, time fields and extended time of `options`
    // (its method, level and ZIP64 switch do not apply).
    Status add_folder(std::string_view name, const ZipEntryOptions& options);
    // Completes the previous member and starts a file member.
    Status start_file(std::string_view name, const ZipEntryOptions& options);
    // Data of the current file member: compressed, counted and added to its CRC-32.
    Status write(std::span<const std::uint8_t> data);
    // Completes the previous member and writes a whole file member encoded ahead by a
    // MemberEncoder made for `options`.
    Status add_encoded_file(std::string_view name, const ZipEntryOptions& options,
                            const EncodedMember& member);
    // Completes the last member and writes the central directory and end records.
    // Flushing the file to the device is the caller's business.
    Status finish();

    // Length of the archive so far, including bytes still in the buffer.
    std::uint64_t bytes_written() const;

private:
    struct State;
    explicit ZipWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace quarn::formats
