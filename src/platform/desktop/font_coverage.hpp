// Which characters a font file can show, read from its own character map ('cmap'), for
// the systems whose font service does not answer that question (Windows). Reads only
// the table directory and the character map, never the whole file.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quarn::platform {

// One face of a TrueType or OpenType file (.ttf, .otf, or one face of a .ttc collection).
class FontCoverage {
public:
    // The face's character map, or nothing when the file is not a scalable font the
    // window can draw: unreadable, not TrueType/OpenType (bitmap .fon files), without
    // outlines, a colour font (its glyphs are pictures, not masks to tint), or without a
    // Unicode character map.
    static std::optional<FontCoverage> read(const std::filesystem::path& file, int face = 0);

    // The number of faces in the file: 1 for a single font, the count of a collection,
    // 0 when it is neither.
    static int face_count(const std::filesystem::path& file);

    bool has(char32_t code_point) const;

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Sorted, disjoint ranges of characters that map to a real glyph.
    std::vector<Range> m_ranges;
};

}  // namespace quarn::platform
