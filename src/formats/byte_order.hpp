// Little-endian integers in byte buffers, decoded explicitly (never by copying packed
// structs), and a bounded cursor that checks the length before every field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn::formats {

inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_u32(p)) |
           (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}

inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends little-endian values to a byte vector (record writers).
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads fields front to back from a span; every read says whether the bytes were there.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> data) : m_data(data) {}

    std::size_t remaining() const { return m_data.size() - m_offset; }
    std::size_t offset() const { return m_offset; }

    bool read_u32(std::uint32_t& v) {
        return take(4, [&](const std::uint8_t* p) { v = load_u32(p); });
    }
    bool read_u64(std::uint64_t& v) {
        return take(8, [&](const std::uint8_t* p) { v = load_u64(p); });
    }
    bool read_bytes(std::size_t n, std::span<const std::uint8_t>& out) {
        return take(n, [&](const std::uint8_t* p) { out = {p, n}; });
    }
    bool skip(std::size_t n) {
        return take(n, [](const std::uint8_t*) {});
    }

private:
    template <typename F>
    bool take(std::size_t n, F&& f) {
        if (remaining() < n) return false;
        f(m_data.data() + m_offset);
        m_offset += n;
        return true;
    }
    std::span<const std::uint8_t> m_data;
    std::size_t m_offset = 0;
};

}  // namespace quarn::formats
