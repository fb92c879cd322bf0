// The fonts of the window: the UI font baked at every text size, and glyphs of other
// fonts merged in for the characters it lacks. Only characters the window has been
// asked to show are added (the open catalogue's names, and every text drawn), so
// start-up stays fast and the atlas small; the atlas is built again when new ones
// appear, between frames.
//
// The toolkit stores characters in 16 bits. Characters beyond U+FFFF (most emoji) are
// drawn through stand-ins in the private-use area, rasterised here from the font that
// has them; real private-use characters, which no font shows meaningfully, are drawn
// as the replacement character so that they can never pass for a stand-in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "engine/records.hpp"
#include "platform/desktop/fonts.hpp"

namespace quarn::app {

// Finds installed faces for characters (the platform's fallback_faces, or none).
using FallbackLookup =
    std::function<std::vector<platform::FontFace>(const std::vector<char32_t>&)>;

// Bakes the UI font (the toolkit's default when it cannot be read) at every text size.
void install_fonts(const std::optional<std::filesystem::path>& ui_font, float scale,
                   FallbackLookup lookup);

// The font baked for a text size; nullptr before install_fonts.
ImFont* font(float size);

// `text` as the toolkit draws it (stand-ins for characters beyond U+FFFF), noting
// every character the atlas should hold. Returns `text` itself, or `storage` filled.
std::string_view drawable_text(std::string_view text, std::string& storage);

// Notes the characters of every name of a catalogue (once per catalogue).
void note_names(const std::vector<engine::ArchiveEntry>& entries, std::uint64_t serial);

// Characters of `drawable` that `font` draws with its fallback glyph.
int missing_glyphs(const ImFont* font, std::string_view drawable);

// Characters were noted that the atlas has not been built with yet.
bool fonts_pending();

// Looks up fonts for the characters noted since the last call and builds the atlas
// again when any were found. Call between frames; true when the atlas changed, so the
// renderer must make its font texture again.
bool update_fonts();

}  // namespace quarn::app
