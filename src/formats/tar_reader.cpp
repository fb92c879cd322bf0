#include "formats/tar_reader.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

namespace quarn::formats {
namespace {

constexpr std::size_t kBlockSize = 512;
// GNU long names and pax headers larger than this are refused before they are read.
constexpr std::uint64_t kMaxExtendedBody = 1024 * 1024;
constexpr std::size_t kSkipChunk = 64 * 1024;
constexpr std::uint64_t kMaxSize =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Header field offsets and lengths (ustar).
constexpr std::size_t kNameOffset = 0, kNameLength = 100;
constexpr std::size_t kModeOffset = 100, kModeLength = 8;
constexpr std::size_t kSizeOffset = 124, kSizeLength = 12;
constexpr std::size_t kMtimeOffset = 136, kMtimeLength = 12;
constexpr std::size_t kChecksumOffset = 148, kChecksumLength = 8;
constexpr std::size_t kTypeOffset = 156;
constexpr std::size_t kLinkOffset = 157, kLinkLength = 100;
constexpr std::size_t kMagicOffset = 257;
constexpr std::size_t kPrefixOffset = 345, kPrefixLength = 155;
// star's variant of ustar keeps times after a shorter prefix and marks itself here.
constexpr std::size_t kStarPrefixLength = 131;
constexpr std::size_t kStarMagicOffset = 508;

Error truncated() {
    return Error("TAR archive is truncated");
}

std::string_view field(const std::array<std::uint8_t, 512>& block, std::size_t offset,
                       std::size_t length) {
    const char* p = reinterpret_cast<const char*>(block.data()) + offset;
    return {p, static_cast<std::size_t>(std::find(p, p + length, '\0') - p)};
}

bool is_zero_block(const std::array<std::uint8_t, 512>& block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

// An octal field: optional leading spaces, digits, then only NULs or spaces. A field
// without digits reads as 0. Nothing on failure.
std::optional<std::uint64_t> parse_octal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
        value = (value << 3) | static_cast<std::uint64_t>(text[i] - '0');
    }
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\0') return std::nullopt;
    return value;
}

// The size field: octal, or GNU base-256 (first byte 0x80, big-endian; 0xFF-led
// values are negative).
Result<std::uint64_t> parse_size(const std::array<std::uint8_t, 512>& block) {
    const std::uint8_t* p = block.data() + kSizeOffset;
    if ((p[0] & 0x80) != 0) {
        if ((p[0] & 0x40) != 0) return fail("TAR entry size is negative");
        std::uint64_t value = p[0] & 0x3F;
        for (std::size_t i = 1; i < kSizeLength; ++i) {
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 8))
                return fail("TAR entry size is out of range");
            value = (value << 8) | p[i];
        }
        if (value > kMaxSize) return fail("TAR entry size is out of range");
        return value;
    }
    const auto value = parse_octal({reinterpret_cast<const char*>(p), kSizeLength});
    if (!value) return fail("TAR header has an invalid size field");
    if (*value > kMaxSize) return fail("TAR entry size is out of range");
    return *value;
}

// The checksum is the sum of the header's bytes with its own field read as spaces;
// some old writers summed signed chars, so either sum is accepted.
bool checksum_matches(const std::array<std::uint8_t, 512>& block) {
    const auto recorded = parse_octal(
        {reinterpret_cast<const char*>(block.data()) + kChecksumOffset, kChecksumLength});
    if (!recorded) return false;
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const bool in_field = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        const std::uint8_t byte = in_field ? ' ' : block[i];
        unsigned_sum += byte;
        signed_sum += static_cast<std::int8_t>(byte);
    }
    return *recorded == unsigned_sum || static_cast<std::int64_t>(*recorded) == signed_sum;
}

// Links, devices and FIFOs; not folders ('5'), whose declared size is reported.
bool carries_no_data(char type) {
    return type >= '1' && type <= '6' && type != '5';
}

// What extended headers ('L', 'K', 'x') set for the entry that follows them, and what
// pax global headers ('g') set for every later entry.
struct Overrides {
    std::optional<std::string> path;
    std::optional<std::string> link_path;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime_ns;
    bool sparse = false;
    bool any = false;
};

Result<std::uint64_t> parse_pax_size(std::string_view value) {
    if (value.empty() || value.size() > 19) return fail("TAR pax header has an invalid size");
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return fail("TAR pax header has an invalid size");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > kMaxSize) return fail("TAR pax header has an invalid size");
    return n;
}

// A pax time: optional '-', decimal seconds, optionally '.' and a fraction (digits past
// nanoseconds are dropped). Nothing when malformed or out of range.
std::optional<std::int64_t> parse_pax_time(std::string_view value) {
    const bool negative = value.starts_with('-');
    if (negative) value.remove_prefix(1);
    const std::size_t dot = value.find('.');
    const std::string_view whole = value.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : value.substr(dot + 1);
    if (whole.empty() || whole.size() > 11) return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t nanoseconds = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const char c = fraction[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (i < 9) nanoseconds = nanoseconds * 10 + (c - '0');
    }
    for (std::size_t i = fraction.size(); i < 9; ++i)
        nanoseconds *= 10;
    const std::int64_t total = seconds * 1'000'000'000 + nanoseconds;
    return negative ? -total : total;
}

// The header's mtime field: octal, or GNU base-256 (first byte 0x80 or, for a negative
// value, 0xFF; big-endian two's complement).
std::optional<std::int64_t> parse_header_time(const std::array<std::uint8_t, 512>& block) {
    const std::uint8_t* p = block.data() + kMtimeOffset;
    if ((p[0] & 0x80) != 0) {
        const bool negative = (p[0] & 0x40) != 0;
        std::uint64_t value = negative ? ~std::uint64_t{0} : 0;
        value = (value << 6) | (p[0] & 0x3F);
        for (std::size_t i = 1; i < kMtimeLength; ++i) {
            if (!negative && value > (std::numeric_limits<std::uint64_t>::max() >> 9))
                return std::nullopt;
            value = (value << 8) | p[i];
        }
        const auto seconds = static_cast<std::int64_t>(value);
        if (seconds > 9'000'000'000 || seconds < -9'000'000'000) return std::nullopt;
        return seconds * 1'000'000'000;
    }
    const auto seconds = parse_octal(field(block, kMtimeOffset, kMtimeLength));
    if (!seconds || *seconds > 9'000'000'000u) return std::nullopt;
    return static_cast<std::int64_t>(*seconds) * 1'000'000'000;
}

Status apply_pax_record(std::string_view key, std::string_view value, Overrides& o) {
    // An empty value removes the keyword: the header's own field applies again.
    if (key == "path") {
        o.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "linkpath") {
        o.link_path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "size") {
        if (value.empty())
            o.size.reset();
        else
            o.size = TRY(parse_pax_size(value));
    } else if (key == "mtime") {
        // A time that cannot be read leaves the header's own, as other readers do.
        o.mtime_ns = parse_pax_time(value);
    } else if (key.starts_with("GNU.sparse.")) {
        o.sparse = true;
    }
    return {};
}

// Records are "<length> <key>=<value>\n", the length counting the whole record in
// decimal. NUL bytes after the last record are tolerated.
Status parse_pax(std::string_view body, Overrides& o) {
    const auto malformed = [] { return fail("TAR pax header is malformed"); };
    std::size_t p = 0;
    while (p < body.size()) {
        if (body[p] == '\0') {
            if (body.find_first_not_of('\0', p) != std::string_view::npos) return malformed();
            break;
        }
        std::size_t digits = 0;
        std::uint64_t length = 0;
        while (p + digits < body.size() && body[p + digits] >= '0' && body[p + digits] <= '9') {
            if (digits == 19) return malformed();
            length = length * 10 + static_cast<std::uint64_t>(body[p + digits] - '0');
            ++digits;
        }
        if (digits == 0 || p + digits >= body.size() || body[p + digits] != ' ' ||
            length <= digits + 1 || length > body.size() - p)
            return malformed();
        const std::string_view record = body.substr(p, static_cast<std::size_t>(length));
        if (record.back() != '\n') return malformed();
        const std::string_view pair = record.substr(digits + 1, record.size() - digits - 2);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0) return malformed();
        TRY(apply_pax_record(pair.substr(0, equals), pair.substr(equals + 1), o));
        p += record.size();
    }
    return {};
}

// The name: ustar puts a prefix before it ("ustar\0" magic); GNU ("ustar  ") uses those
// bytes for other things.
std::string header_path(const std::array<std::uint8_t, 512>& block) {
    std::string name(field(block, kNameOffset, kNameLength));
    if (field(block, kMagicOffset, 6) != "ustar") return name;
    const bool star = field(block, kStarMagicOffset, 4) == "tar";
    const std::string_view prefix =
        field(block, kPrefixOffset, star ? kStarPrefixLength : kPrefixLength);
    if (prefix.empty()) return name;
    return std::string(prefix) + "/" + name;
}

}  // namespace

struct TarReader::GlobalRecords {
    Overrides values;
};

namespace {

// A global header's records on top of those of earlier ones. A path or link path there
// would name every later entry alike (and hide what each one is): refused as unsafe.
Status apply_global_pax(std::string_view body, Overrides& globals) {
    Overrides next = globals;
    TRY(parse_pax(body, next));
    if (next.path || next.link_path)
        return fail("Unsafe TAR global header: it sets one path or link path for every entry");
    next.any = false;
    globals = std::move(next);
    return {};
}

}  // namespace

TarReader::TarReader(ByteReader& stream)
    : m_stream(&stream), m_globals(std::make_unique<GlobalRecords>()) {}
TarReader::TarReader(TarReader&&) noexcept = default;
TarReader& TarReader::operator=(TarReader&&) noexcept = default;
TarReader::~TarReader() = default;

template <typename T>
Result<T> TarReader::sticky(Result<T> result) {
    if (!result) m_error = result.error();
    return result;
}

Result<std::optional<TarHeader>> TarReader::next() {
    if (m_error) return fail(*m_error);
    if (m_ended) return std::nullopt;
    return sticky(read_entry());
}

Result<std::size_t> TarReader::read_data(std::span<std::uint8_t> buffer) {
    if (m_error) return fail(*m_error);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_remaining));
    if (wanted == 0) return 0;
    auto n = m_stream->read(buffer.first(wanted));
    if (n && *n == 0) n = fail(truncated());
    if (n) m_remaining -= *n;
    return sticky(std::move(n));
}

ByteReader& TarReader::data() {
    m_data.owner = this;
    return m_data;
}

Status TarReader::drain() {
    if (m_error) return fail(*m_error);
    m_scratch.resize(kSkipChunk);
    for (;;) {
        const auto n = m_stream->read(m_scratch);
        if (!n) {
            // Junk after the stream's data (after the last gzip member) is ignored once
            // the archive has ended with its end-of-archive block, as gzip, GNU tar and
            // bsdtar ignore it. Without that block the archive may be cut short: refused.
            if (m_end_block_read && n.error().kind() == ErrorKind::TrailingData) break;
            m_error = n.error();
            return fail(n.error());
        }
        if (*n == 0) break;
    }
    m_remaining = 0;
    m_padding = 0;
    m_ended = true;
    return {};
}

Result<std::optional<TarHeader>> TarReader::read_entry() {
    TRY(skip(m_remaining + m_padding));
    m_remaining = 0;
    m_padding = 0;
    // An entry's own records start from the global ones, so an empty value of its own
    // removes a global value too.
    Overrides overrides = m_globals->values;
    for (;;) {
        Block block{};
        const bool got_block = TRY(read_block(block));
        if (!got_block || is_zero_block(block)) {
            // Extended headers promise an entry; the archive must not end before it.
            if (overrides.any) return fail(truncated());
            m_ended = true;
            m_end_block_read = got_block;
            return std::nullopt;
        }
        if (!checksum_matches(block)) return fail("TAR header checksum mismatch");
        const char type = static_cast<char>(block[kTypeOffset]);
        const std::uint64_t size = TRY(parse_size(block));
        if (type == 'L' || type == 'K' || type == 'x') {
            const std::string body = TRY(read_extended_body(size));
            overrides.any = true;
            if (type == 'x')
                TRY(parse_pax(body, overrides));
            else if (type == 'L')
                overrides.path = body.substr(0, body.find('\0'));
            else
                overrides.link_path = body.substr(0, body.find('\0'));
            continue;
        }
        if (type == 'g') {
            const std::string body = TRY(read_extended_body(size));
            TRY(apply_global_pax(body, m_globals->values));
            if (!overrides.any) overrides = m_globals->values;
            continue;
        }
        TarHeader header;
        header.path = overrides.path ? *overrides.path : header_path(block);
        header.link_path = overrides.link_path
                               ? *overrides.link_path
                               : std::string(field(block, kLinkOffset, kLinkLength));
        header.size = carries_no_data(type) ? 0 : overrides.size.value_or(size);
        header.type_flag = overrides.sparse && (type == '0' || type == '\0') ? 'S' : type;
        header.mtime = parse_octal(field(block, kMtimeOffset, kMtimeLength)).value_or(0);
        header.modified = overrides.mtime_ns ? overrides.mtime_ns : parse_header_time(block);
        // A mode field without digits says nothing (it is not mode 0).
        const std::string_view mode_field = field(block, kModeOffset, kModeLength);
        if (mode_field.find_first_of("01234567") != std::string_view::npos)
            if (const auto mode = parse_octal(mode_field))
                header.mode = static_cast<std::uint32_t>(*mode & 07777);
        m_remaining = header.size;
        m_padding = (kBlockSize - header.size % kBlockSize) % kBlockSize;
        return header;
    }
}

Result<bool> TarReader::read_block(Block& block) {
    std::size_t got = 0;
    while (got < block.size()) {
        const std::size_t n = TRY(m_stream->read(std::span<std::uint8_t>(block).subspan(got)));
        if (n == 0) break;
        got += n;
    }
    if (got == 0) return false;
    if (got < block.size()) return fail(truncated());
    return true;
}

Status TarReader::read_exact(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        const std::size_t n = TRY(m_stream->read(buffer));
        if (n == 0) return fail(truncated());
        buffer = buffer.subspan(n);
    }
    return {};
}

Status TarReader::skip(std::uint64_t count) {
    if (count == 0) return {};
    m_scratch.resize(kSkipChunk);
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kSkipChunk));
        TRY(read_exact(std::span<std::uint8_t>(m_scratch).first(n)));
        count -= n;
    }
    return {};
}

Result<std::string> TarReader::read_extended_body(std::uint64_t size) {
    if (size > kMaxExtendedBody) return fail("TAR extended header is too large");
    std::string body(static_cast<std::size_t>(size), '\0');
    TRY(read_exact({reinterpret_cast<std::uint8_t*>(body.data()), body.size()}));
    TRY(skip((kBlockSize - size % kBlockSize) % kBlockSize));
    return body;
}

}  // namespace quarn::formats
