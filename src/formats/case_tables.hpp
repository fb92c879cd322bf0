// The full Unicode case mappings as tables generated at build time from the Unicode
// Character Database (tools/unicode_case_tables.py), so that every build maps case
// exactly alike, whatever its operating system offers. Private to formats/unicode.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::formats::case_tables {

// One code point and what it maps to: one to three code points.
struct CaseMapping {
    std::uint32_t code_point;
    std::uint32_t to[3];
    std::uint8_t length;
};

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Sorted by code point; code points not listed map to themselves.
extern const CaseMapping kUpper[];
extern const std::size_t kUpperCount;
extern const CaseMapping kLower[];
extern const std::size_t kLowerCount;
// Sorted, disjoint ranges of the Cased and Case_Ignorable properties.
extern const CodePointRange kCased[];
extern const std::size_t kCasedCount;
extern const CodePointRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;

}  // namespace quarn::formats::case_tables
