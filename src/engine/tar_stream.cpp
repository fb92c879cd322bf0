/*
 * Opens a TAR, plain or gzip-compressed, from a path or from a stream that can only be read
 * forward, and turns its headers into catalogue entries. Both openers pick the decoder from the
 * first bytes and refuse formats they recognise as something else; the stream opener then has to
 * hand those bytes out again. StreamMembers puts a byte counter beneath the opener and a TAR
 * reader on top. Each header it pulls is stripped of leading "./", converted to an entry and
 * entered in the shared set of names before the caller sees it.
 */
#include "engine/tar_stream.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string_view>

#include "engine/records.hpp"
#include "formats/format_signatures.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/read_ahead.hpp"
#include "formats/unicode.hpp"

namespace quarn::engine {
namespace {

// A stream whose first bytes were read to tell its format: they are given again first.
class ReplayedStart final : public formats::ByteReader {
public:
    ReplayedStart(std::vector<std::uint8_t> start, std::unique_ptr<formats::ByteReader> rest)
        : m_start(std::move(start)), m_rest(std::move(rest)) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (m_at == m_start.size()) return m_rest->read(buffer);
        // A read never crosses from the kept bytes into the rest: with 3 left and a buffer of 100
        // it returns 3, and the next call goes to `m_rest`. Callers must accept short reads.
        const std::size_t n = std::min(buffer.size(), m_start.size() - m_at);
        std::copy_n(m_start.begin() + static_cast<std::ptrdiff_t>(m_at), n, buffer.begin());
        m_at += n;
        return n;
    }

private:
    std::vector<std::uint8_t> m_start;
    // Bytes of `m_start` already given out; never more than its size.
    std::size_t m_at = 0;
    std::unique_ptr<formats::ByteReader> m_rest;
};

// TAR keeps seconds since 1970 in UTC; shown in the same form as a ZIP's stamp. Times
// outside what that form holds (1980 to 2107) show as unknown.
std::uint32_t dos_stamp(std::uint64_t unix_seconds) {
    using namespace std::chrono;
    // Tested before the cast, so a huge value cannot turn negative or overflow the calendar
    // arithmetic. The limit falls in 2128, past the last year the form holds, so no usable date is
    // lost.
    if (unix_seconds > 5'000'000'000u) return 0;
    const sys_seconds stamp{seconds(static_cast<std::int64_t>(unix_seconds))};
    const sys_days day = floor<days>(stamp);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{stamp - day};
    const int year = static_cast<int>(date.year());
    if (year < 1980 || year > 2107) return 0;
    // Year from bit 9, month from bit 5, day below: 2024-03-15 gives 44, 3 and 15, packed as
    // 0x586F.
    const auto d = static_cast<std::uint32_t>(((year - 1980) << 9) |
                                              static_cast<int>(static_cast<unsigned>(date.month()) << 5) |
                                              static_cast<int>(static_cast<unsigned>(date.day())));
    // Seconds are halved to fit five bits, so an odd second is rounded down: 13:45:31 packs 13, 45
    // and 15 as 0x6DAF.
    const auto t = static_cast<std::uint32_t>((time.hours().count() << 11) |
                                              (time.minutes().count() << 5) |
                                              (time.seconds().count() / 2));
    // With the date in the high half, stamps sort by time. A real stamp is never 0, since month
    // and day start at 1, which leaves 0 free for unknown.
    return d << 16 | t;
}

}  // namespace

Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(const Path& path,
                                                             formats::GzipIndexing indexing) {
    platform::File file = TRY(platform::File::open_read(path));
    std::array<std::uint8_t, formats::kLongestSignature> magic{};
    const std::size_t n = TRY(file.read_at(0, magic));
    // Read as TAR, an empty file would be an empty archive; it is more likely a failed
    // download or copy.
    if (n == 0) return fail("The file is empty");
    if (n >= 2 &&
        std::equal(formats::kGzipMagic.begin(), formats::kGzipMagic.end(), magic.begin())) {
        std::unique_ptr<formats::GzipReader> gzip =
            TRY(formats::GzipReader::open(std::move(file), std::move(indexing)));
        // Decoding runs ahead on a thread of its own, overlapping the writing of entries.
        if (!gzip->decodes_pieces() && formats::read_ahead_useful())
            return formats::make_read_ahead(std::move(gzip));
        return std::unique_ptr<formats::ByteReader>(std::move(gzip));
    }
    // Only the `n` bytes really read are examined, not the zero filling behind them.
    if (const auto other = formats::unsupported_format_message(std::span(magic).first(n)))
        return fail(std::string(*other));
    // Nothing here tests for TAR itself: whatever was not recognised above is passed on as plain
    // TAR.
    return std::unique_ptr<formats::ByteReader>(
        std::make_unique<formats::BufferedFileReader>(std::move(file)));
}

Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(
    std::unique_ptr<formats::ByteReader> source) {
    std::vector<std::uint8_t> start(formats::kLongestSignature);
    std::size_t n = 0;
    // A pipe may deliver less than asked, even one byte at a time, so reading goes on until the
    // buffer is full or a read returns 0.
    while (n < start.size()) {
        const std::size_t got = TRY(source->read(std::span(start).subspan(n)));
        if (got == 0) break;
        n += got;
    }
    // Cut to what arrived; otherwise a short stream would be replayed with zeros it never held.
    start.resize(n);
    if (n == 0) return fail("The stream is empty");
    // A local header, an empty ZIP's end record, or a split ZIP's marker.
    const auto zip_signature = [&](std::uint8_t a, std::uint8_t b) {
        // The length test comes first because `start` may now hold fewer than four bytes.
        return n >= 4 && start[0] == 'P' && start[1] == 'K' && start[2] == a && start[3] == b;
    };
    if (zip_signature(3, 4) || zip_signature(5, 6) || zip_signature(7, 8))
        return fail("A ZIP cannot be read from a pipe: its catalogue is at its end, so ZIP needs a "
                    "file. Save it to a file first");
    if (const auto other = formats::unsupported_format_message(start)) return fail(std::string(*other));
    // Decided before `start` is moved into the replaying reader on the next line.
    const bool gzip =
        n >= 2 && std::equal(formats::kGzipMagic.begin(), formats::kGzipMagic.end(), start.begin());
    auto replayed = std::make_unique<ReplayedStart>(std::move(start), std::move(source));
    if (!gzip) return std::unique_ptr<formats::ByteReader>(std::move(replayed));
    std::unique_ptr<formats::ByteReader> gunzip = TRY(formats::GzipReader::open(std::move(replayed)));
    if (formats::read_ahead_useful()) return formats::make_read_ahead(std::move(gunzip));
    return gunzip;
}

Result<ArchiveEntry> catalogue_entry_of(const formats::TarHeader& header) {
    const char type = header.type_flag;
    // Both '0' and a zero byte mark a regular file, the latter in older archives; '5' is a folder.
    if (type != '0' && type != '\0' && type != '5')
        return fail("TAR links and special file types are not supported");
    if (auto bad = formats::utf8_error(header.path))
        return fail(with_context(Error(*bad), "Non-Unicode TAR filenames are not supported"));
    ArchiveEntry entry{header.path, header.size, header.size, type == '5', false};
    entry.dos_date_time = dos_stamp(header.mtime);
    entry.modified = header.modified;
    entry.mode = header.mode;
    return entry;
}

// Loops only to skip entries for the root folder. "./a/b" comes back as "a/b", while "./" is
// reduced to nothing and skipped if it is an empty folder.
Result<std::optional<formats::TarHeader>> next_catalogue_entry(formats::TarReader& reader) {
    for (;;) {
        std::optional<formats::TarHeader> header = TRY(reader.next());
        if (!header) return header;
        std::string_view path = header->path;
        while (path.starts_with("./"))
            path.remove_prefix(2);
        // "." itself, or nothing left after "./" components; an empty name is no root.
        if (path == "." || (path.empty() && !header->path.empty())) {
            // The destination itself. A folder with a size or anything else under that
            // name keeps it, for the catalogue's rules to refuse.
            if (header->type_flag == '5' && header->size == 0) continue;
            return header;
        }
        // `path` is a view into `header->path`, so the remainder is copied to a new string before
        // the old one is replaced.
        header->path = std::string(path);
        return header;
    }
}

// Sits below any decompression, so it counts the archive's own bytes, not the decoded ones.
class StreamMembers::Counted final : public formats::ByteReader {
public:
    explicit Counted(std::unique_ptr<formats::ByteReader> source) : m_source(std::move(source)) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = TRY(m_source->read(buffer));
        // `bytes` is still the offset of this read, so the start is captured even when split: a
        // first read of one byte fills `start[0]`, the next fills `start[1]`. Later reads leave
        // the array alone.
        for (std::size_t i = 0; i < n && bytes + i < start.size(); ++i)
            start[bytes + i] = buffer[i];
        bytes += n;
        return n;
    }
    std::atomic<std::uint64_t> bytes = 0;  // read ahead on another thread for a TAR.GZ
    std::array<std::uint8_t, 2> start{};  // the stream's first bytes

private:
    std::unique_ptr<formats::ByteReader> m_source;
};

Result<StreamMembers> StreamMembers::open(std::unique_ptr<formats::ByteReader> source) {
    StreamMembers members;
    auto counted = std::make_unique<Counted>(std::move(source));
    // Taken before ownership moves into the stream. The pointer stays good while `m_stream` lives,
    // and moving a StreamMembers does not relocate the counter.
    members.m_counted = counted.get();
    members.m_stream = TRY(open_tar_stream(std::move(counted)));
    // The opener has already read the signature bytes, so `start` is settled by now, even if a
    // read-ahead thread is running.
    members.m_gzip = members.m_counted->start == formats::kGzipMagic;
    members.m_reader = std::make_unique<formats::TarReader>(*members.m_stream);
    return members;
}

Result<std::optional<ArchiveEntry>> StreamMembers::next() {
    const std::optional<formats::TarHeader> header = TRY(next_catalogue_entry(*m_reader));
    if (!header) {
        // The end is reported only once draining succeeds; an error there is returned instead of a
        // normal end.
        TRY(m_reader->drain());
        return std::nullopt;
    }
    ArchiveEntry entry = TRY(catalogue_entry_of(*header));
    // A name the set refuses fails the call, so that entry is never returned.
    TRY(m_names.add(entry));
    return entry;
}

// May run ahead of the entry last returned, because decoding and reading ahead take in bytes
// early.
std::uint64_t StreamMembers::archive_bytes() const {
    return m_counted->bytes;
}

}  // namespace quarn::engine
