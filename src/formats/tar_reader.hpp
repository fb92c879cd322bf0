// TAR archives (POSIX ustar and pax, GNU, V7) read front to back from any byte stream.
//
// Each entry is a 512-byte header, its data, and padding to the next 512-byte
// boundary. Headers are verified against their checksum (unsigned or signed sum, as
// old writers differ). Names come from the ustar prefix + name fields, or from GNU
// 'L'/'K' records and pax 'x' records (path, linkpath, size), which apply to the next
// entry; of several the last wins. A pax global header ('g', as git archive writes one
// with the commit id) is consumed too: its records apply to every later entry unless
// that entry's own records override them, read with the same key table as 'x' records;
// a global path or link path, which would give every entry one name, is refused. Those
// bodies are bounded (1 MiB) before they are read, and pax records are parsed strictly:
// a malformed one is an error. Numbers are
// octal or GNU base-256; negative or oversized sizes fail. The archive ends at the end
// of the stream or at the first all-zero block.
//
// The raw type flag is surfaced for the caller to decide on, and nothing of an entry's
// body is read before the caller has seen its header. Types that carry no data in ustar (links, devices, FIFOs) report size
// 0 whatever their size field claims. A folder reports the size it declares: readers
// disagree on whether data follows a folder header with a size (GNU tar and Python do
// not read any, libarchive does), so the caller must see it to refuse it; reading on
// after such a folder skips the declared data. GNU sparse files in pax form (type
// '0' with GNU.sparse.* records, whose data is a sparse map, not the file) report the
// type 'S' of the older GNU sparse form, so a caller that refuses sparse files refuses
// both instead of extracting the condensed bytes as if they were the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_reader.hpp"
#include "platform/error.hpp"

namespace quarn::formats {

struct TarHeader {
    std::string path;  // raw bytes of the name (not necessarily UTF-8)
    std::string link_path;
    std::uint64_t size = 0;  // bytes of data that follow: what the entry's reads yield
    // The type as written: '0' or '\0' file, '5' folder, '1' hard link, '2' symbolic
    // link, '3'/'4' devices, '6' FIFO, '7' contiguous, 'S' sparse ...
    char type_flag = '0';
    // Modification time, seconds since 1970 (UTC), from the header's octal field (0 when
    // the field is unreadable: it is shown, never acted on).
    std::uint64_t mtime = 0;
    // What extraction restores: the modification time in nanoseconds since 1970 UTC
    // (pax "mtime" with its fraction, else the header's field, octal or GNU base-256;
    // none when unreadable) and the permission bits of the mode field.
    std::optional<std::int64_t> modified;
    std::optional<std::uint32_t> mode;
};

class TarReader {
public:
    explicit TarReader(ByteReader& stream);
    TarReader(TarReader&&) noexcept;
    TarReader& operator=(TarReader&&) noexcept;
    ~TarReader();

    // The next entry, after skipping what is left of the previous entry's data and
    // padding; nothing at the end of the stream or at the first all-zero block.
    Result<std::optional<TarHeader>> next();
    // The current entry's data; 0 at its end.
    Result<std::size_t> read_data(std::span<std::uint8_t> buffer);
    // The current entry's data as a stream.
    ByteReader& data();
    // Reads the rest of the underlying stream to its end and discards it (a gzip
    // stream verifies its trailer on the way). After the end-of-archive block, bytes
    // the stream reports as belonging to nothing (ErrorKind::TrailingData) end it.
    Status drain();

private:
    class EntryData final : public ByteReader {
    public:
        Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
            return owner->read_data(buffer);
        }
        TarReader* owner = nullptr;
    };

    using Block = std::array<std::uint8_t, 512>;
    struct GlobalRecords;  // what pax global headers set so far
    Result<std::optional<TarHeader>> read_entry();
    Result<bool> read_block(Block& block);
    Status read_exact(std::span<std::uint8_t> buffer);
    Status skip(std::uint64_t count);
    Result<std::string> read_extended_body(std::uint64_t size);
    template <typename T>
    Result<T> sticky(Result<T> result);

    ByteReader* m_stream;
    std::uint64_t m_remaining = 0;  // data bytes of the current entry not read yet
    std::uint64_t m_padding = 0;    // padding after them
    bool m_ended = false;
    bool m_end_block_read = false;  // the archive ended at a zero block, not at end of data
    std::optional<Error> m_error;
    std::vector<std::uint8_t> m_scratch;
    std::unique_ptr<GlobalRecords> m_globals;
    EntryData m_data;
};

}  // namespace quarn::formats
