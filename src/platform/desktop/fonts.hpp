// The fonts of the desktop: the UI font, and the installed fonts that can show the
// characters it lacks (other scripts, symbols). The interface names no font system;
// on Linux the lookup is fontconfig's, on Windows it will be the system's font folder.
#pragma once

#include <filesystem>
#include <vector>

namespace quarn::platform {

// One face of an installed font file and the asked-for characters it can show.
struct FontFace {
    std::filesystem::path file;
    int index = 0;  // the face within a collection (.ttc); 0 for a single font
    std::vector<char32_t> code_points;
};

// Faces that together show as many of `code_points` as the installed fonts can, best
// match first; each character is listed with the first face that has it, and those no
// font has are left out. Only scalable monochrome fonts are offered (the window draws
// glyphs as coverage masks). May take some milliseconds: call it when new characters
// appear, not every frame.
std::vector<FontFace> fallback_faces(const std::vector<char32_t>& code_points);

}  // namespace quarn::platform
