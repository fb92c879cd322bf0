/*
 * Builds the ImGui style from the palette and metrics and holds the content scale used for all
 * point-to-pixel conversion. apply_theme records the scale, installs the fonts with it, fills a
 * fresh style with shapes and colours, scales that style and only then makes it current. The `dp`
 * functions read the same recorded scale, so drawing code that runs before apply_theme gets
 * unscaled sizes.
 */
#include "app/style.hpp"

#include <utility>

namespace quarn::app {
namespace {

// Pixels per point. apply_theme is the one writer and keeps it above zero.
float g_scale = 1.0f;

void set_colours(ImGuiStyle& style) {
    ImVec4* c = style.Colors;
    // Built directly because to_vec4 gives opaque colours only.
    const ImVec4 clear(0, 0, 0, 0);
    c[ImGuiCol_Text] = to_vec4(palette::ink);
    c[ImGuiCol_TextDisabled] = to_vec4(palette::muted);
    c[ImGuiCol_WindowBg] = to_vec4(palette::card);
    c[ImGuiCol_ChildBg] = clear;  // frames draw their own fill
    c[ImGuiCol_PopupBg] = to_vec4(palette::card);
    c[ImGuiCol_Border] = to_vec4(palette::border);
    c[ImGuiCol_BorderShadow] = clear;
    // Text fields use the extreme background in every state; checkboxes push the
    // widget fills themselves (widgets.cpp).
    c[ImGuiCol_FrameBg] = to_vec4(palette::panel);
    c[ImGuiCol_FrameBgHovered] = to_vec4(palette::panel);
    c[ImGuiCol_FrameBgActive] = to_vec4(palette::panel);
    c[ImGuiCol_TitleBg] = to_vec4(palette::card);
    c[ImGuiCol_TitleBgActive] = to_vec4(palette::card);
    c[ImGuiCol_TitleBgCollapsed] = to_vec4(palette::card);
    c[ImGuiCol_MenuBarBg] = to_vec4(palette::panel);
    c[ImGuiCol_ScrollbarBg] = clear;
    c[ImGuiCol_ScrollbarGrab] = to_vec4(palette::border);
    c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(grey(80));
    c[ImGuiCol_ScrollbarGrabActive] = to_vec4(palette::muted);
    c[ImGuiCol_CheckMark] = to_vec4(grey(180));
    c[ImGuiCol_SliderGrab] = to_vec4(palette::border);
    c[ImGuiCol_SliderGrabActive] = to_vec4(palette::accent);
    // Buttons use the weak fill of each state.
    c[ImGuiCol_Button] = to_vec4(palette::control);
    c[ImGuiCol_ButtonHovered] = to_vec4(palette::border);
    c[ImGuiCol_ButtonActive] = to_vec4(grey(55));
    c[ImGuiCol_Header] = to_vec4(palette::selection);
    c[ImGuiCol_HeaderHovered] = to_vec4(palette::border);
    c[ImGuiCol_HeaderActive] = to_vec4(palette::control);
    c[ImGuiCol_Separator] = to_vec4(palette::border);
    c[ImGuiCol_SeparatorHovered] = to_vec4(palette::muted);
    c[ImGuiCol_SeparatorActive] = to_vec4(palette::accent);
    c[ImGuiCol_ResizeGrip] = to_vec4(palette::border);
    c[ImGuiCol_ResizeGripHovered] = to_vec4(palette::muted);
    c[ImGuiCol_ResizeGripActive] = to_vec4(palette::accent);
    c[ImGuiCol_Tab] = to_vec4(palette::panel);
    c[ImGuiCol_TabHovered] = to_vec4(palette::border);
    c[ImGuiCol_TabActive] = to_vec4(palette::control);
    c[ImGuiCol_TabUnfocused] = to_vec4(palette::panel);
    c[ImGuiCol_TabUnfocusedActive] = to_vec4(palette::control);
    c[ImGuiCol_PlotHistogram] = to_vec4(palette::accent);
    c[ImGuiCol_PlotHistogramHovered] = to_vec4(palette::accent);
    c[ImGuiCol_TableHeaderBg] = to_vec4(palette::control);
    c[ImGuiCol_TableBorderStrong] = to_vec4(palette::border);
    c[ImGuiCol_TableBorderLight] = to_vec4(palette::border);
    c[ImGuiCol_TableRowBg] = clear;
    c[ImGuiCol_TableRowBgAlt] = to_vec4(palette::control);  // the faint background
    c[ImGuiCol_TextSelectedBg] = to_vec4(palette::selection);
    c[ImGuiCol_DragDropTarget] = to_vec4(palette::accent);
    c[ImGuiCol_NavHighlight] = to_vec4(palette::accent);
}

// Values here are plain points; apply_theme scales the finished style once, so using `dp` here
// would scale them twice. ScaleAllSizes leaves border sizes alone, which keeps the borders at 1
// pixel on any display.
void set_shapes(ImGuiStyle& style) {
    style.WindowRounding = metrics::window_radius;
    style.WindowBorderSize = 1;
    style.ChildRounding = metrics::window_radius;
    style.ChildBorderSize = 1;
    style.PopupRounding = metrics::widget_radius;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(metrics::button_padding_x, metrics::button_padding_y);
    style.FrameRounding = metrics::widget_radius;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(metrics::item_spacing, metrics::item_spacing);
    style.GrabRounding = metrics::widget_radius;
    style.ScrollbarRounding = metrics::widget_radius;
    style.TabRounding = metrics::widget_radius;
    style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
}

}  // namespace

// Maps 0 to 255 onto ImGui's 0 to 1, so 51 becomes 0.2 and 255 becomes 1.0. Alpha is fixed at 1.
ImVec4 to_vec4(Rgb colour) {
    return ImVec4(static_cast<float>(colour.r) / 255.0f, static_cast<float>(colour.g) / 255.0f,
                  static_cast<float>(colour.b) / 255.0f, 1.0f);
}

void apply_theme(const std::optional<std::filesystem::path>& font_file, float scale,
                 FallbackLookup fallback) {
    // A zero, negative or NaN scale falls back to 1, since it would collapse or mirror sizes. It
    // is set first because the font installation and the style scaling below both use it.
    g_scale = scale > 0 ? scale : 1.0f;
    install_fonts(font_file, g_scale, std::move(fallback));

    // Starting from a new style keeps repeated calls from compounding: at scale 2 a radius of 12
    // becomes 24 on each call, not 48 on the second. The dark preset fills the colours that
    // set_colours does not name.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    set_shapes(style);
    set_colours(style);
    style.ScaleAllSizes(g_scale);
    // Needs a current ImGui context, and replaces its whole style, including changes made
    // elsewhere.
    ImGui::GetStyle() = style;
}

float dp(float points) {
    // The result is not rounded: 5 points at scale 1.5 give 7.5 pixels.
    return points * g_scale;
}

ImVec2 dp(float x, float y) {
    return ImVec2(x * g_scale, y * g_scale);
}

}  // namespace quarn::app
