/*
 * Checks, repairs, normalizes and case-maps UTF-8 text. Validation and repair both rely on
 * sequence_length to decide what a well-formed multi-byte sequence is, while decode assumes that
 * check has passed and makes none itself. Case mapping therefore repairs broken text first,
 * decodes it to code points, looks them up by binary search in the case tables and encodes the
 * result again. Pure ASCII text takes a shortcut past decoding and past the platform's normalizer.
 */
#include "formats/unicode.hpp"

#include <algorithm>

#include "formats/case_tables.hpp"
#include "platform/normalization.hpp"

namespace quarn::formats {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
    // numbers.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
    // and is never read past.
    const auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        const unsigned char b1 = byte(i + 1);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        const unsigned char b1 = byte(i + 1);
        if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// The code points of valid UTF-8 text.
std::u32string decode(std::string_view valid) {
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        // The lead byte alone gives the length, which holds only for valid input. For E2 82 AC, n
        // is 3 and cp goes from 0x2 to 0x82 to 0x20AC.
        const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += n;
    }
    return out;
}

const case_tables::CaseMapping* find_mapping(const case_tables::CaseMapping* table,
                                             std::size_t count, char32_t cp) {
    // The table must be sorted by code_point for the binary search; a null result means the
    // character has no mapping.
    const case_tables::CaseMapping* end = table + count;
    const auto* it = std::lower_bound(
        table, end, cp,
        [](const case_tables::CaseMapping& m, char32_t value) { return m.code_point < value; });
    return it != end && it->code_point == cp ? it : nullptr;
}

bool in_ranges(const case_tables::CodePointRange* ranges, std::size_t count, char32_t cp) {
    const case_tables::CodePointRange* end = ranges + count;
    // Finds the first range that starts after cp, so only the range before it can contain cp. With
    // ranges 41-5A and 61-7A, 0x5B lands on the second and fails against the first one's end,
    // 0x5A. Ranges must be sorted and must not overlap.
    const auto* it = std::upper_bound(
        ranges, end, cp,
        [](char32_t value, const case_tables::CodePointRange& r) { return value < r.first; });
    return it != ranges && cp <= (it - 1)->last;
}

bool is_case_ignorable(char32_t cp) {
    return in_ranges(case_tables::kCaseIgnorable, case_tables::kCaseIgnorableCount, cp);
}
bool is_cased(char32_t cp) {
    return in_ranges(case_tables::kCased, case_tables::kCasedCount, cp);
}

// Whether a cased letter comes next in direction `step` from `i`, skipping
// case-ignorable characters. A character that is both counts as ignorable, as in ICU.
bool cased_letter_next(const std::u32string& text, std::size_t i, int step) {
    // The index is signed so that stepping back from position 0 gives -1 and ends the loop instead
    // of wrapping.
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) + step;
         k >= 0 && k < static_cast<std::ptrdiff_t>(text.size()); k += step) {
        const char32_t cp = text[static_cast<std::size_t>(k)];
        if (is_case_ignorable(cp)) continue;
        return is_cased(cp);
    }
    return false;
}

// Full case mapping of the default (language-independent) Unicode rules: the
// one-to-many mappings of SpecialCasing (ß -> SS, İ -> i̇) and the Final_Sigma
// context of capital sigma, which lower-cases to ς at the end of a word.
std::string map_case(std::string_view text, bool upper) {
    // decode trusts its input, so broken bytes have to be replaced before it runs.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : replace_invalid_utf8(text);
    const std::u32string cps = decode(valid);
    std::string out;
    out.reserve(valid.size() + 8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp < 0x80) {
            const bool flip = upper ? (cp >= 'a' && cp <= 'z') : (cp >= 'A' && cp <= 'Z');
            // ASCII letters differ from their other case only in bit 0x20: 0x61 becomes 0x41 and
            // back.
            out.push_back(static_cast<char>(flip ? (cp ^ 0x20u) : cp));
            continue;
        }
        if (!upper && cp == 0x03A3) {
            // Final means a cased letter before and none after: the last sigma of "ΟΔΟΣ" becomes
            // ς, while a sigma standing alone becomes σ. This depends on context, so it is settled
            // before the table lookup.
            const bool final_sigma = cased_letter_next(cps, i, -1) && !cased_letter_next(cps, i, 1);
            append_utf8(out, final_sigma ? 0x03C2 : 0x03C3);
            continue;
        }
        const case_tables::CaseMapping* m =
            upper ? find_mapping(case_tables::kUpper, case_tables::kUpperCount, cp)
                  : find_mapping(case_tables::kLower, case_tables::kLowerCount, cp);
        if (m == nullptr) {
            append_utf8(out, cp);
            continue;
        }
        // One character may yield several, so the output can have more code points than the input.
        for (std::uint8_t k = 0; k < m->length; ++k)
            append_utf8(out, m->to[k]);
    }
    return out;
}

}  // namespace

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_valid_utf8(std::string_view text) {
    return !utf8_error(text).has_value();
}

std::optional<std::string> utf8_error(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Names are mostly ASCII: a byte below 0x80 stands for itself.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = sequence_length(text, i);
        // The reported index is that of the sequence's first byte, even when a later byte is the
        // wrong one.
        if (n == 0) return "invalid UTF-8 sequence at byte " + std::to_string(i);
        i += n;
    }
    return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) {
            append_utf8(out, 0xFFFD);
            // Only one byte is passed over, so the following bytes are examined afresh: E2 82 41
            // gives two U+FFFD and then "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string to_nfc(std::string_view text) {
    // ASCII text is already in Form C, so the normalizer is not called for it.
    if (is_ascii(text)) return std::string(text);
    if (!is_valid_utf8(text)) return platform::to_nfc(replace_invalid_utf8(text));
    return platform::to_nfc(text);
}

std::string to_upper_full(std::string_view text) {
    // Gives the same result as map_case, which treats characters below 0x80 alike, without
    // decoding the text.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return map_case(text, true);
}

std::string to_lower_full(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return map_case(text, false);
}

}  // namespace quarn::formats
