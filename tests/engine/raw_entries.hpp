// Builds RawEntry values for engine tests, with a plausible central-directory record
// in raw_central (nothing here parses it back; the bytes only have to look real).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip_layout/zip_layout.hpp"

namespace quarn::testing {

inline constexpr std::uint32_t kRegularFileMode = 0100644;
inline constexpr std::uint32_t kFolderMode = 040755;

struct EntryPlan {
    std::string name;
    std::uint64_t header_offset = 0;
    std::uint64_t size = 0;
    std::uint16_t method = 8;
    std::uint16_t flags = 0x0800;  // UTF-8 name
    std::uint32_t external_attr = kRegularFileMode << 16;
    std::uint32_t crc32 = 0x1234ABCD;
};

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 46 fixed bytes of a central record (APPNOTE 4.3.12), then the name; no extra
// field, no comment. Sizes and offset are clamped to 32 bits (no ZIP64 record).
inline std::vector<std::uint8_t> central_record(const zip_layout::RawEntry& e) {
    const auto clamp32 = [](std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v; };
    std::vector<std::uint8_t> out;
    put_le(out, 0x02014B50, 4);                  // signature
    put_le(out, 0x031E, 2);                      // version made by: Unix, 3.0
    put_le(out, 20, 2);                          // version needed
    put_le(out, e.flags, 2);                     // general-purpose flags
    put_le(out, e.method, 2);                    // compression method
    put_le(out, 0x5A21, 2);                      // time
    put_le(out, 0x58E1, 2);                      // date
    put_le(out, e.crc32, 4);                     // CRC-32
    put_le(out, clamp32(e.compressed_size), 4);  // compressed size
    put_le(out, clamp32(e.size), 4);             // uncompressed size
    put_le(out, e.name.size(), 2);               // name length
    put_le(out, 0, 2);                           // extra length
    put_le(out, 0, 2);                           // comment length
    put_le(out, 0, 2);                           // disk number start
    put_le(out, 0, 2);                           // internal attributes
    put_le(out, e.external_attr, 4);             // external attributes
    put_le(out, clamp32(e.header_offset), 4);    // local header offset
    out.insert(out.end(), e.name.begin(), e.name.end());
    return out;
}

inline zip_layout::RawEntry raw_entry(const EntryPlan& plan) {
    zip_layout::RawEntry e;
    e.name = plan.name;
    e.header_offset = plan.header_offset;
    e.size = plan.size;
    e.compressed_size = plan.method == 0 ? plan.size : plan.size / 2 + 1;
    e.crc32 = plan.crc32;
    e.flags = plan.flags;
    e.method = plan.method;
    e.is_dir = !plan.name.empty() && (plan.name.back() == '/' || plan.name.back() == '\\');
    e.external_attr = plan.external_attr;
    if (e.is_dir) {
        e.size = 0;
        e.compressed_size = 0;
        e.crc32 = 0;
        e.method = 0;
        if (plan.external_attr == kRegularFileMode << 16)
            e.external_attr = kFolderMode << 16 | 0x10;
    }
    e.raw_central = central_record(e);
    return e;
}

inline zip_layout::RawEntry raw_entry(std::string name, std::uint64_t header_offset,
                                      std::uint64_t size = 0) {
    EntryPlan plan;
    plan.name = std::move(name);
    plan.header_offset = header_offset;
    plan.size = size;
    return raw_entry(plan);
}

}  // namespace quarn::testing
