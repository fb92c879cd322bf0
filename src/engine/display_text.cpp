/*
 * Turns untrusted text into something a terminal can show, and measures or cuts text by terminal
 * columns. The public functions share one step: decode takes the sequence at the front of the
 * remaining text, the caller classifies its code point, and then advances by its length, or by one
 * byte when it is invalid. That one-byte step keeps the loops moving on malformed input. No state
 * is kept between calls, and the two range tables affect widths but not escaping.
 */
#include "engine/display_text.hpp"

#include <cstdint>
#include <iterator>

namespace quarn::engine {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// One UTF-8 sequence at the start of `text`: its code point and length, or length 0
// when the first byte does not begin a valid sequence.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// Reads the first byte unconditionally, so `text` must not be empty; the loops that call it check
// this first. A rejected sequence returns length 0, and callers then consume one byte and try
// again from the next.
Decoded decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // C0 and C1 could begin nothing but overlong forms of ASCII, and F5 and above would pass
    // U+10FFFF, so those lead bytes fall through to the invalid case, as do stray continuation
    // bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // inside the view.
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return {};
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // The lead byte alone cannot rule out these cases: E0 80 80 has the right shape but gives 0,
    // below the minimum 0x800, and ED A0 80 gives the surrogate 0xD800.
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

// Writes the low eight bits of `value`. That is enough for both uses, a raw invalid byte and a
// control code point, which is at most 0x9F. U+0085, stored as C2 85, therefore reads "\x85", the
// same as a stray byte 85.
void append_byte_escape(std::string& out, std::uint32_t value) {
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// Four digits suffice because the highest code point passed here is U+2069. The shifts 12, 8, 4, 0
// emit the highest digit first.
void append_code_point_escape(std::string& out, char32_t value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

struct Range {
    char32_t first;
    char32_t last;
};

// A linear scan with both ends of a range included, so the order of a table does not affect the
// result.
bool in(const Range* begin, const Range* end, char32_t c) {
    for (const Range* r = begin; r != end; ++r)
        if (c >= r->first && c <= r->last) return true;
    return false;
}

// Characters drawn in no column of their own: combining marks of the common scripts,
// zero-width spaces and joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2069}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters and the emoji blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

std::size_t columns_of(char32_t c) {
    // Both tables start at or above 0x300, so Latin text skips the scans.
    if (c < 0x300) return 1;
    // Zero width must be tested before wide because the tables overlap: U+3099 lies inside the
    // wide range 0x3041 to 0x33FF but has to count as 0.
    if (in(std::begin(kZeroWidth), std::end(kZeroWidth), c)) return 0;
    if (in(std::begin(kWide), std::end(kWide), c)) return 2;
    return 1;
}

}  // namespace

std::size_t text_columns(std::string_view text) {
    std::size_t columns = 0;
    while (!text.empty()) {
        const Decoded d = decode(text);
        // An invalid byte counts as one column, though display_text would show it as the four
        // characters of "\xNN"; escape the text before measuring it.
        columns += d.length == 0 ? 1 : columns_of(d.code_point);
        text.remove_prefix(d.length == 0 ? 1 : d.length);
    }
    return columns;
}

// With "abcdef" and 5 columns, 2 remain beside the dots and the result is "ab...". With 2 columns
// there is no room for all the dots, so the result is "..", and with 0 it is empty.
std::string fit_columns(std::string_view text, std::size_t columns) {
    if (text_columns(text) <= columns) return std::string(text);
    constexpr std::string_view kCut = "...";
    if (columns < kCut.size()) return std::string(kCut.substr(0, columns));
    const std::size_t room = columns - kCut.size();
    std::size_t used = 0;
    std::size_t bytes = 0;
    while (bytes < text.size()) {
        const Decoded d = decode(text.substr(bytes));
        const std::size_t width = d.length == 0 ? 1 : columns_of(d.code_point);
        // A two-column character that meets one free column ends the loop, so the result can be a
        // column narrower than asked. Zero-width marks after the last character that fits still
        // pass this test and stay attached to it.
        if (used + width > room) break;
        used += width;
        bytes += d.length == 0 ? 1 : d.length;
    }
    return std::string(text.substr(0, bytes)) + std::string(kCut);
}

// Stops at the first sequence that display_text would escape, so the conditions here and there
// must stay the same. Empty text is shown as stored.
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
    // The extra 16 bytes leave room for a few escapes; more of them make the string grow as usual.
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
