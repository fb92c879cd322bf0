/*
 * Works out which characters a font face maps to a glyph by parsing its character map (cmap)
 * straight from the file. The file header leads to the face's table directory, the directory to
 * the cmap, and the best Unicode subtable there is turned into character ranges. These are sorted
 * and merged once, so that each later lookup is a binary search that no longer touches the file. A
 * file that cannot be read or used gives no coverage, or a face count of 0, without a reason.
 */
#include "platform/desktop/font_coverage.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file.hpp"

namespace quarn::platform {
namespace {

// Character maps larger than this are not fonts anyone ships.
constexpr std::uint32_t kMaxCmapBytes = 16u << 20;
// These cap what a count in the file can make us allocate: 512 * 16 = 8192 bytes of table records
// and 1024 * 4 = 4096 bytes of face offsets.
constexpr std::uint32_t kMaxTables = 512;
constexpr std::uint32_t kMaxFaces = 1024;

// Font files store the high byte first: 0x01 0x02 reads as 0x0102. Neither this nor u32 checks
// bounds; the caller must.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::optional<std::vector<std::uint8_t>> read_bytes(const File& file, std::uint64_t offset,
                                                    std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so it is repeated; 0 bytes means the file
    // ended early.
    while (done < length) {
        auto got = file.read_at(offset + done, std::span(bytes).subspan(done));
        if (!got || *got == 0) return std::nullopt;
        done += *got;
    }
    return bytes;
}

// Needs four characters, padded with spaces as in "CFF ", and packs them the way u32 reads them:
// "OTTO" is 0x4F54544F.
constexpr std::uint32_t tag(std::string_view t) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The offset of each face's table directory: one for a single font, one per face for a
// collection ('ttcf').
std::vector<std::uint32_t> face_offsets(const File& file) {
    const auto head = read_bytes(file, 0, 12);
    if (!head) return {};
    const std::uint32_t version = u32(*head, 0);
    if (version == 0x00010000u || version == tag("OTTO") || version == tag("true"))
        return {0};
    if (version != tag("ttcf")) return {};
    const std::uint32_t count = u32(*head, 8);
    if (count == 0 || count > kMaxFaces) return {};
    const auto table = read_bytes(file, 12, std::size_t{count} * 4);
    if (!table) return {};
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < count; ++i)
        offsets.push_back(u32(*table, std::size_t{i} * 4));
    return offsets;
}

struct Subtable {
    int rank = 0;  // higher is better: full Unicode (format 12) over the basic plane (4)
    std::uint32_t offset = 0;
};

}  // namespace

// Looks at the header only, so read may still refuse an index below this count.
int FontCoverage::face_count(const std::filesystem::path& path) {
    auto file = File::open_read(path);
    if (!file) return 0;
    return static_cast<int>(face_offsets(*file).size());
}

std::optional<FontCoverage> FontCoverage::read(const std::filesystem::path& path, int face) {
    auto opened = File::open_read(path);
    if (!opened) return std::nullopt;
    const File& file = *opened;
    const std::vector<std::uint32_t> faces = face_offsets(file);
    if (face < 0 || static_cast<std::size_t>(face) >= faces.size()) return std::nullopt;
    const std::uint64_t directory = faces[static_cast<std::size_t>(face)];

    const auto header = read_bytes(file, directory, 12);
    if (!header) return std::nullopt;
    const std::uint16_t tables = u16(*header, 4);
    if (tables == 0 || tables > kMaxTables) return std::nullopt;
    const auto records = read_bytes(file, directory + 12, std::size_t{tables} * 16);
    if (!records) return std::nullopt;

    std::uint32_t cmap_offset = 0;
    std::uint32_t cmap_length = 0;
    bool outlines = false;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint32_t t = u32(*records, i * 16);
        if (t == tag("glyf") || t == tag("CFF ") || t == tag("CFF2")) outlines = true;
        // Colour and bitmap glyph tables rule the face out even when it has outlines too.
        if (t == tag("COLR") || t == tag("CBDT") || t == tag("sbix") || t == tag("SVG "))
            return std::nullopt;
        if (t == tag("cmap")) {
            cmap_offset = u32(*records, i * 16 + 8);
            cmap_length = u32(*records, i * 16 + 12);
        }
    }
    if (!outlines || cmap_length < 4 || cmap_length > kMaxCmapBytes) return std::nullopt;
    const auto cmap_bytes = read_bytes(file, cmap_offset, cmap_length);
    if (!cmap_bytes) return std::nullopt;
    const std::span<const std::uint8_t> cmap(*cmap_bytes);

    // The Unicode subtable with the widest reach.
    const std::uint16_t count = u16(cmap, 2);
    Subtable best;
    for (std::size_t i = 0; i < count && 4 + i * 8 + 8 <= cmap.size(); ++i) {
        const std::uint16_t platform_id = u16(cmap, 4 + i * 8);
        const std::uint16_t encoding = u16(cmap, 4 + i * 8 + 2);
        const std::uint32_t offset = u32(cmap, 4 + i * 8 + 4);
        if (offset + 2 > cmap.size()) continue;
        const std::uint16_t format = u16(cmap, offset);
        const bool unicode = platform_id == 0 || (platform_id == 3 && (encoding == 1 || encoding == 10));
        int rank = 0;
        if (unicode && format == 12) rank = 2;
        else if (unicode && format == 4) rank = 1;
        if (rank > best.rank) best = {rank, offset};
    }
    if (best.rank == 0) return std::nullopt;

    // The characters that map to a glyph other than 0 (the missing-character box), as
    // ranges in the subtable's order; sorted and merged below.
    std::vector<Range> ranges;
    const std::size_t at = best.offset;
    if (best.rank == 2) {
        if (at + 16 > cmap.size()) return std::nullopt;
        const std::uint32_t groups = u32(cmap, at + 12);
        // Dividing the room left avoids overflow in a product: 40 bytes hold 40 / 12 = 3 groups,
        // so 4 are refused.
        if (groups > (cmap.size() - at - 16) / 12) return std::nullopt;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t p = at + 16 + g * 12;
            std::uint32_t first = u32(cmap, p);
            const std::uint32_t last = std::min<std::uint32_t>(u32(cmap, p + 4), 0x10FFFF);
            if (first > last) continue;
            // Glyph numbers rise by one through a group, so only its first can be 0: 0x41-0x45
            // starting at glyph 0 becomes 0x42-0x45.
            if (u32(cmap, p + 8) == 0) ++first;  // the group's first character has glyph 0
            if (first <= last) ranges.push_back({first, last});
        }
    } else {
        if (at + 14 > cmap.size()) return std::nullopt;
        // The count is stored doubled. Four parallel arrays follow, with two spare bytes after the
        // first: for 3 segments they start at 14, 22, 28 and 34 bytes into the subtable.
        const std::size_t segments = u16(cmap, at + 6) / 2;
        const std::size_t ends = at + 14;
        const std::size_t starts = ends + segments * 2 + 2;
        const std::size_t deltas = starts + segments * 2;
        const std::size_t range_offsets = deltas + segments * 2;
        if (range_offsets + segments * 2 > cmap.size()) return std::nullopt;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::uint16_t first = u16(cmap, starts + s * 2);
            const std::uint16_t last = u16(cmap, ends + s * 2);
            const std::uint16_t delta = u16(cmap, deltas + s * 2);
            const std::uint16_t range_offset = u16(cmap, range_offsets + s * 2);
            if (first > last || (first == 0xFFFF && last == 0xFFFF)) continue;
            // Each character of the segment that maps to a glyph.
            std::optional<char32_t> run;
            // `c` is wider than 16 bits so that the loop can end when `last` is 0xFFFF.
            for (std::uint32_t c = first; c <= last; ++c) {
                std::uint16_t glyph = 0;
                if (range_offset == 0) {
                    // The sum wraps at 65536 by design: 0x41 with delta 0xFFE0 is glyph 0x21.
                    glyph = static_cast<std::uint16_t>(c + delta);
                } else {
                    // The offset counts in bytes from this segment's own entry in the range offset
                    // array, hence the `s * 2`. An entry beyond the table leaves the glyph at 0.
                    const std::size_t p = range_offsets + s * 2 + range_offset + (c - first) * 2;
                    if (p + 2 <= cmap.size()) {
                        glyph = u16(cmap, p);
                        if (glyph != 0) glyph = static_cast<std::uint16_t>(glyph + delta);
                    }
                }
                if (glyph != 0 && !run) run = c;
                // A gap closes the run: 0x41-0x45 without 0x43 gives 0x41-0x42 and 0x44-0x45.
                if (glyph == 0 && run) {
                    ranges.push_back({*run, c - 1});
                    run.reset();
                }
            }
            if (run) ranges.push_back({*run, last});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.first < b.first; });
    FontCoverage coverage;
    for (const Range& r : ranges) {
        auto& merged = coverage.m_ranges;
        // The + 1 also joins ranges that merely touch: 0x20-0x7E and 0x7F-0xA0 become 0x20-0xA0.
        // The larger end is kept because a range may lie inside the one before.
        if (!merged.empty() && merged.back().last + 1 >= r.first)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    return coverage;
}

bool FontCoverage::has(char32_t code_point) const {
    // Finds the first range starting after the character; only the one before it can hold it. With
    // 0x20-0x7E and 0xA0-0xFF, 0x80 lands on the second, and the first ends too early, so the
    // answer is false.
    const auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), code_point,
                                     [](char32_t c, const Range& r) { return c < r.first; });
    return it != m_ranges.begin() && code_point <= std::prev(it)->last;
}

}  // namespace quarn::platform
