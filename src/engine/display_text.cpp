#include "engine/display_text.hpp"

#include <cstdint>

namespace quarn::engine {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// One UTF-8 sequence at the start of `text`: its code point and length, or length 0
// when the first byte does not begin a valid sequence.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

Decoded decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return {};
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < minimum || value > 0x10FFFF || surrogate) return {};
    return {value, length};
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void append_byte_escape(std::string& out, std::uint32_t value) {
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

void append_code_point_escape(std::string& out, char32_t value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

}  // namespace

bool shows_as_stored(std::string_view text) {
    while (!text.empty()) {
        const auto lead = static_cast<std::uint8_t>(text.front());
        if (lead >= 0x20 && lead < 0x7F) {  // printable ASCII, the common case
            text.remove_prefix(1);
            continue;
        }
        const Decoded d = decode(text);
        if (d.length == 0 || is_control(d.code_point) || is_bidi_control(d.code_point))
            return false;
        text.remove_prefix(d.length);
    }
    return true;
}

std::string display_text(std::string_view text) {
    if (shows_as_stored(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    while (!text.empty()) {
        const Decoded d = decode(text);
        if (d.length == 0) {
            append_byte_escape(out, static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        if (is_control(d.code_point))
            append_byte_escape(out, d.code_point);
        else if (is_bidi_control(d.code_point))
            append_code_point_escape(out, d.code_point);
        else
            out.append(text.substr(0, d.length));
        text.remove_prefix(d.length);
    }
    return out;
}

}  // namespace quarn::engine
