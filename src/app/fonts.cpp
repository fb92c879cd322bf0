// Sections: state; characters; the atlas; stand-ins beyond U+FFFF; interface.
#include "app/fonts.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include "app/style.hpp"
#include "platform/file.hpp"
#include "platform/utf8.hpp"

namespace quarn::app {
namespace {

// Every size any label uses, baked once; font() finds them by their place here.
constexpr std::array<float, 9> kBakedSizes = {12, 14, 15, 16, 20, 23, 24, 25, 29};

// What the UI font is always baked with: Latin with Latin-1 and the Extended blocks,
// Greek, Cyrillic, general punctuation (the em dash and ellipsis of the texts),
// super- and subscripts, currency signs and the replacement character.
constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F,
    0x2070, 0x209F, 0x20A0, 0x20CF, 0xFFFD, 0xFFFD, 0,
};

constexpr char32_t kStandInFirst = 0xE000;
constexpr char32_t kStandInLast = 0xF8FF;
constexpr char32_t kReplacement = 0xFFFD;

// Font files are at most a few tens of MiB; anything beyond this is not a font we want.
constexpr std::uint64_t kFontFileLimit = 64ull << 20;

// ---- State -----------------------------------------------------------------------------

struct LoadedFace {
    std::filesystem::path file;
    int index = 0;
    std::string bytes;
    std::vector<char32_t> code_points;
    float line_per_em = 1;  // (ascender − descender) / units per em
};

// A glyph beyond U+FFFF rasterised for one baked size.
struct StandInGlyph {
    ImFont* font = nullptr;
    ImWchar stand_in = 0;
    int rect = -1;
    int width = 0, height = 0, top = 0;
    std::vector<unsigned char> coverage;
};

struct Fonts {
    float scale = 1;
    FallbackLookup lookup;
    std::optional<std::filesystem::path> ui_file;
    std::string ui_bytes;
    float ui_line_per_em = 1;
    std::vector<char32_t> ui_extra;  // characters beyond the base ranges the UI font has
    std::vector<LoadedFace> faces;
    std::unordered_set<char32_t> noted;
    std::vector<char32_t> pending;
    std::unordered_map<char32_t, char32_t> stand_in_of;
    std::vector<char32_t> stood_in;  // the character behind kStandInFirst + i
    std::vector<std::vector<ImWchar>> ranges;  // the atlas keeps pointers into these
    std::optional<std::uint64_t> catalogue_serial;
};

Fonts& fonts() {
    static Fonts state;
    return state;
}

// ---- Characters ------------------------------------------------------------------------

bool in_base_ranges(char32_t c) {
    for (const ImWchar* r = kBaseRanges; r[0] != 0; r += 2)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

void note(char32_t c) {
    if (c < 0x80 || in_base_ranges(c)) return;
    Fonts& f = fonts();
    if (f.noted.insert(c).second) f.pending.push_back(c);
}

// The code point at the start of valid UTF-8 and its length; a stray byte counts as
// the replacement character (texts reach here already made displayable).
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4 || text.size() < length))
        return {kReplacement, 1};
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (b(i) & 0x3Fu);
    return {c, length};
}

bool is_private_use(char32_t c) {
    return c >= kStandInFirst && c <= kStandInLast;
}

char32_t stand_in(char32_t c) {
    Fonts& f = fonts();
    if (const auto found = f.stand_in_of.find(c); found != f.stand_in_of.end())
        return found->second;
    if (f.stood_in.size() > kStandInLast - kStandInFirst) return kReplacement;
    const char32_t s = kStandInFirst + static_cast<char32_t>(f.stood_in.size());
    f.stood_in.push_back(c);
    f.stand_in_of.emplace(c, s);
    return s;
}

// ---- The atlas -------------------------------------------------------------------------

// The toolkit's FreeType builder sizes a font by its line (ascender to descender), not
// by its em. Fonts for other scripts often have much taller lines than the UI font, so
// their letters would come out small; each is asked for at the size that gives it the
// UI font's em.
float line_per_em(const std::string& bytes, int index) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return 1;
    float ratio = 1;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), index, &face) == 0) {
        if (face->units_per_EM > 0 && face->ascender > face->descender)
            ratio = static_cast<float>(face->ascender - face->descender) /
                    static_cast<float>(face->units_per_EM);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ratio;
}

// Sorted characters as the toolkit's inclusive ranges, zero-terminated.
std::vector<ImWchar> ranges_of(std::vector<char32_t> characters,
                               const ImWchar* base = nullptr) {
    std::vector<ImWchar> out;
    if (base != nullptr)
        for (const ImWchar* r = base; r[0] != 0; ++r)
            out.push_back(*r);
    std::sort(characters.begin(), characters.end());
    for (const char32_t c : characters) {
        if (c > 0xFFFF) continue;
        const auto w = static_cast<ImWchar>(c);
        if (out.size() >= 2 && out.back() + 1 == w)
            out.back() = w;
        else
            out.insert(out.end(), {w, w});
    }
    out.push_back(0);
    return out;
}

LoadedFace* face_for(const platform::FontFace& found) {
    Fonts& f = fonts();
    for (LoadedFace& face : f.faces)
        if (face.file == found.file && face.index == found.index) return &face;
    auto bytes = platform::read_whole_file(found.file, kFontFileLimit);
    if (!bytes || bytes->empty()) return nullptr;
    const float ratio = line_per_em(*bytes, found.index);
    f.faces.push_back(LoadedFace{found.file, found.index, std::move(*bytes), {}, ratio});
    return &f.faces.back();
}

// The bytes, face index and line ratio of the font that has `c`.
struct FaceRef {
    const std::string* bytes = nullptr;
    int index = 0;
    float line_per_em = 1;
};

std::optional<FaceRef> face_with(char32_t c) {
    const Fonts& f = fonts();
    const auto has = [c](const std::vector<char32_t>& list) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    if (has(f.ui_extra)) return FaceRef{&f.ui_bytes, 0, f.ui_line_per_em};
    for (const LoadedFace& face : f.faces)
        if (has(face.code_points)) return FaceRef{&face.bytes, face.index, face.line_per_em};
    return std::nullopt;
}

// The size to ask a fallback face for so that its em matches the UI font's.
float matched_size(float ui_pixels, float face_line_per_em) {
    return ui_pixels * face_line_per_em / fonts().ui_line_per_em;
}

ImFontConfig config_for(float size, bool merge, int face_index = 0) {
    ImFontConfig config;
    config.SizePixels = size * fonts().scale;
    config.MergeMode = merge;
    config.FontNo = face_index;
    config.FontDataOwnedByAtlas = false;  // the bytes live in Fonts, for the next build
    std::snprintf(config.Name, sizeof config.Name, "UI %.0f", static_cast<double>(size));
    return config;
}

// ---- Stand-ins beyond U+FFFF -----------------------------------------------------------

// Rasterises every stand-in character for every baked size, and reserves its place.
std::vector<StandInGlyph> rasterise_stand_ins(ImFontAtlas& atlas) {
    std::vector<StandInGlyph> glyphs;
    Fonts& f = fonts();
    if (f.stood_in.empty()) return glyphs;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return glyphs;
    for (std::size_t i = 0; i < f.stood_in.size(); ++i) {
        const std::optional<FaceRef> face = face_with(f.stood_in[i]);
        if (!face) continue;
        FT_Face ft = nullptr;
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(face->bytes->data()),
                               static_cast<FT_Long>(face->bytes->size()), face->index, &ft) != 0)
            continue;
        for (std::size_t s = 0; s < kBakedSizes.size(); ++s) {
            // The same size request the toolkit's FreeType builder makes for its fonts.
            FT_Size_RequestRec request{};
            request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
            request.height = static_cast<FT_Long>(
                matched_size(kBakedSizes[s] * f.scale, face->line_per_em) * 64);
            if (FT_Request_Size(ft, &request) != 0 ||
                FT_Load_Char(ft, f.stood_in[i], FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
                continue;
            const FT_Bitmap& bitmap = ft->glyph->bitmap;
            if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
                continue;
            StandInGlyph g;
            g.font = atlas.Fonts[static_cast<int>(s)];
            g.stand_in = static_cast<ImWchar>(kStandInFirst + i);
            g.width = static_cast<int>(bitmap.width);
            g.height = static_cast<int>(bitmap.rows);
            g.top = ft->glyph->bitmap_top;
            for (int y = 0; y < g.height; ++y) {
                const unsigned char* row = bitmap.buffer + y * bitmap.pitch;
                g.coverage.insert(g.coverage.end(), row, row + g.width);
            }
            const float advance = static_cast<float>(ft->glyph->advance.x) / 64.0f;
            g.rect = atlas.AddCustomRectFontGlyph(
                g.font, g.stand_in, g.width, g.height, advance,
                ImVec2(static_cast<float>(ft->glyph->bitmap_left), 0));
            glyphs.push_back(std::move(g));
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
    return glyphs;
}

// Copies the stand-ins into the built atlas and sets them on the baseline.
void place_stand_ins(ImFontAtlas& atlas, const std::vector<StandInGlyph>& glyphs) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    for (const StandInGlyph& g : glyphs) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(g.rect);
        if (rect == nullptr || !rect->IsPacked()) continue;
        for (int y = 0; y < g.height; ++y)
            std::copy_n(g.coverage.begin() + y * g.width, g.width,
                        pixels + (rect->Y + y) * width + rect->X);
        auto* glyph = const_cast<ImFontGlyph*>(g.font->FindGlyphNoFallback(g.stand_in));
        if (glyph == nullptr) continue;
        const float top = static_cast<float>(static_cast<int>(g.font->Ascent + 0.5f) - g.top);
        glyph->Y0 = top;
        glyph->Y1 = top + static_cast<float>(g.height);
    }
}

void build_atlas() {
    Fonts& f = fonts();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    // FreeType hints small sizes better than the built-in rasteriser.
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();

    f.ranges.clear();
    f.ranges.push_back(ranges_of(f.ui_extra, kBaseRanges));
    for (const LoadedFace& face : f.faces)
        f.ranges.push_back(ranges_of(face.code_points));

    for (const float size : kBakedSizes) {
        ImFontConfig ui = config_for(size, false);
        if (f.ui_bytes.empty())
            atlas.AddFontDefault(&ui);
        else
            atlas.AddFontFromMemoryTTF(f.ui_bytes.data(), static_cast<int>(f.ui_bytes.size()),
                                       ui.SizePixels, &ui, f.ranges[0].data());
        for (std::size_t i = 0; i < f.faces.size(); ++i) {
            if (f.ranges[i + 1].size() < 2) continue;  // only characters beyond U+FFFF
            LoadedFace& face = f.faces[i];
            ImFontConfig merged = config_for(size, true, face.index);
            merged.SizePixels = matched_size(merged.SizePixels, face.line_per_em);
            atlas.AddFontFromMemoryTTF(face.bytes.data(), static_cast<int>(face.bytes.size()),
                                       merged.SizePixels, &merged, f.ranges[i + 1].data());
        }
    }
    const std::vector<StandInGlyph> stand_ins = rasterise_stand_ins(atlas);
    atlas.Build();
    place_stand_ins(atlas, stand_ins);
    ImGui::GetIO().FontDefault = font(text_size::body);
}

}  // namespace

// ---- Interface -------------------------------------------------------------------------

void install_fonts(const std::optional<std::filesystem::path>& ui_font, float scale,
                   FallbackLookup lookup) {
    Fonts& f = fonts();
    f = Fonts{};
    f.scale = scale;
    f.lookup = std::move(lookup);
    f.ui_file = ui_font;
    if (ui_font) {
        auto bytes = platform::read_whole_file(*ui_font, kFontFileLimit);
        if (bytes && !bytes->empty()) {
            f.ui_bytes = std::move(*bytes);
            f.ui_line_per_em = line_per_em(f.ui_bytes, 0);
        }
    }
    build_atlas();
}

ImFont* font(float size) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (std::size_t i = 0; i < kBakedSizes.size(); ++i) {
        if (kBakedSizes[i] != size) continue;
        if (static_cast<int>(i) < atlas.Fonts.Size) return atlas.Fonts[static_cast<int>(i)];
    }
    return nullptr;
}

std::string_view drawable_text(std::string_view text, std::string& storage) {
    bool rewrite = false;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto [c, length] = next_code_point(text.substr(i));
        note(c);
        rewrite = rewrite || c > 0xFFFF || is_private_use(c);
        i += length;
    }
    if (!rewrite) return text;
    storage.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = next_code_point(text.substr(i));
        if (c > 0xFFFF)
            platform::append_utf8(storage, stand_in(c));
        else if (is_private_use(c))
            platform::append_utf8(storage, kReplacement);
        else
            storage.append(text.substr(i, length));
        i += length;
    }
    return storage;
}

void note_names(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial) {
    Fonts& f = fonts();
    if (f.catalogue_serial == serial) return;
    f.catalogue_serial = serial;
    std::string storage;
    for (const engine::ArchiveEntry& entry : entries) {
        const bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        if (!ascii) (void)drawable_text(entry.name, storage);
    }
}

int missing_glyphs(const ImFont* font, std::string_view drawable) {
    if (font == nullptr) return 0;
    int missing = 0;
    for (std::size_t i = 0; i < drawable.size();) {
        const auto [c, length] = next_code_point(drawable.substr(i));
        i += length;
        if (c < 0x20 || c == kReplacement) {
            missing += c == kReplacement ? 1 : 0;
            continue;
        }
        if (c > 0xFFFF || font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) ++missing;
    }
    return missing;
}

bool fonts_pending() {
    return !fonts().pending.empty() && static_cast<bool>(fonts().lookup);
}

bool update_fonts() {
    Fonts& f = fonts();
    if (f.pending.empty()) return false;
    std::vector<char32_t> wanted = std::move(f.pending);
    f.pending.clear();
    if (!f.lookup) return false;
    bool found_any = false;
    for (const platform::FontFace& found : f.lookup(wanted)) {
        if (f.ui_file && found.file == *f.ui_file && found.index == 0 && !f.ui_bytes.empty()) {
            f.ui_extra.insert(f.ui_extra.end(), found.code_points.begin(), found.code_points.end());
            found_any = true;
        } else if (LoadedFace* face = face_for(found)) {
            face->code_points.insert(face->code_points.end(), found.code_points.begin(),
                                     found.code_points.end());
            found_any = true;
        }
    }
    if (!found_any) return false;
    build_atlas();
    return true;
}

}  // namespace quarn::app
