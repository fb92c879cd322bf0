/*
 * Picks installed fonts through fontconfig for characters that still need a face. The characters
 * become part of a sans-serif pattern, fontconfig ranks its fonts against it, and a walk down that
 * ranking gives each character to the first usable font that has it. A mutex held for the whole
 * call guards the configuration shared by all calls.
 */
#include "platform/desktop/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quarn::platform {
namespace {

struct DestroyPattern {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct DestroyFontSet {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct DestroyCharSet {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

// fontconfig reads its configuration and caches once per process.
FcConfig* config() {
    // A failed load is kept too: null stays for the life of the process, and each later lookup
    // returns an empty list.
    static FcConfig* const loaded = FcInitLoadConfigAndFonts();
    return loaded;
}

// The two properties default differently: a font that doesn't state FC_OUTLINE is rejected, while
// one that doesn't state FC_COLOR counts as monochrome.
bool usable(FcPattern* font) {
    FcBool outline = FcFalse;
    FcBool colour = FcFalse;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) return false;
    // Colour emoji fonts hold bitmaps the window cannot tint.
    return FcPatternGetBool(font, FC_COLOR, 0, &colour) != FcResultMatch || !colour;
}

}  // namespace

std::vector<FontFace> fallback_faces(const std::vector<char32_t>& code_points) {
    static std::mutex mutex;  // fontconfig's configuration is not for concurrent use
    const std::lock_guard lock(mutex);
    std::vector<FontFace> faces;
    FcConfig* const fc = config();
    if (fc == nullptr || code_points.empty()) return faces;

    const std::unique_ptr<FcCharSet, DestroyCharSet> wanted(FcCharSetCreate());
    for (const char32_t c : code_points)
        FcCharSetAddChar(wanted.get(), c);
    // The desktop's sans-serif preferences first; the character set ranks the rest.
    const std::unique_ptr<FcPattern, DestroyPattern> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    // Both substitutions must come before the sort, which expects a pattern completed by the
    // configuration's rules and then the defaults.
    FcConfigSubstitute(fc, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcFontSet, DestroyFontSet> sorted(
        FcFontSort(fc, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted) return faces;

    std::vector<char32_t> remaining = code_points;
    for (int i = 0; i < sorted->nfont && !remaining.empty(); ++i) {
        // The pattern, character set and file name stay owned by the sorted set, so none is freed
        // here.
        FcPattern* font = sorted->fonts[i];
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !usable(font))
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FontFace face{reinterpret_cast<const char*>(file), index, {}};
        // Moves what this font covers out of the remaining list. With A and B wanted, a first font
        // having only B takes B, and later fonts are asked only about A.
        std::erase_if(remaining, [&](char32_t c) {
            if (!FcCharSetHasChar(charset, c)) return false;
            face.code_points.push_back(c);
            return true;
        });
        if (!face.code_points.empty()) faces.push_back(std::move(face));
    }
    return faces;
}

}  // namespace quarn::platform
