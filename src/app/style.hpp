// The one visual style of the window: palette, fonts and text sizes, spacing and
// widget looks, installed once into the toolkit; and the byte-size formatter.
//
// All sizes in the drawing code are logical points; `dp` turns them into pixels at
// the display's content scale, which apply_theme records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/fonts.hpp"
#include "engine/format_size.hpp"

namespace quarn::app {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

namespace palette {
inline constexpr Rgb ink{240, 243, 235};
inline constexpr Rgb muted{163, 175, 167};
inline constexpr Rgb accent{188, 245, 130};
inline constexpr Rgb accent_ink{24, 36, 16};
inline constexpr Rgb panel{18, 22, 20};
inline constexpr Rgb card{26, 32, 29};
inline constexpr Rgb control{34, 42, 37};
inline constexpr Rgb border{50, 60, 53};
inline constexpr Rgb selection{41, 60, 33};
inline constexpr Rgb warning{244, 203, 133};
inline constexpr Rgb danger{255, 172, 160};
inline constexpr Rgb bright{255, 255, 255};
}  // namespace palette

inline constexpr Rgb grey(std::uint8_t level) {
    return Rgb{level, level, level};
}

ImVec4 to_vec4(Rgb colour);

// Text sizes in points. The named styles, then the labels that set their own size.
namespace text_size {
inline constexpr float small = 12;
inline constexpr float body = 14;
inline constexpr float button = 14;
inline constexpr float heading = 29;
inline constexpr float job_title = 15;
inline constexpr float card_title = 16;
inline constexpr float empty_state = 20;
inline constexpr float figure = 23;
inline constexpr float window_title = 24;
inline constexpr float brand = 25;
}  // namespace text_size

// Spacing and shape, in points.
namespace metrics {
inline constexpr float item_spacing = 10;
inline constexpr float button_padding_x = 13;
inline constexpr float button_padding_y = 7;
inline constexpr float interact_height = 34;
inline constexpr float widget_radius = 6;
inline constexpr float window_radius = 12;
inline constexpr float button_radius = 7;
inline constexpr float secondary_button_height = 36;
inline constexpr float primary_button_height = 40;
}  // namespace metrics

// Installs fonts and style into the current ImGui context. `font_file` is the system
// UI font; when it cannot be read the toolkit's default font is used. `scale` is the
// display's content scale (1 on an ordinary display). `fallback` finds fonts for the
// characters the UI font lacks; without it they show as the replacement character.
void apply_theme(const std::optional<std::filesystem::path>& font_file, float scale,
                 FallbackLookup fallback = {});

// Points to pixels at the content scale given to apply_theme.
float dp(float points);
ImVec2 dp(float x, float y);

// "0 B", "1023 B", "1.0 KB", ... "1024.0 TB" (the engine's, shared with quarn-cli).
using engine::format_size;

}  // namespace quarn::app
