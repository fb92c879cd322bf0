#include "app/widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

namespace quarn::app {
namespace {

ImFont* font_or_current(float size) {
    ImFont* f = font(size);
    return f != nullptr ? f : ImGui::GetFont();
}

ImU32 colour_u32(Rgb colour) {
    // Through the style so that a disabled block fades its texts too.
    return ImGui::GetColorU32(to_vec4(colour));
}

// Narrows the content region (what "available width" and wrapping refer to) while a
// frame lays out its contents, and restores it afterwards.
class ContentRegionScope {
public:
    ContentRegionScope(float right, std::optional<float> bottom)
        : m_window(ImGui::GetCurrentWindow()),
          m_content(m_window->ContentRegionRect),
          m_work(m_window->WorkRect) {
        m_window->ContentRegionRect.Max.x = m_window->WorkRect.Max.x = right;
        if (bottom) m_window->ContentRegionRect.Max.y = m_window->WorkRect.Max.y = *bottom;
    }
    ~ContentRegionScope() {
        m_window->ContentRegionRect = m_content;
        m_window->WorkRect = m_work;
    }
    ContentRegionScope(const ContentRegionScope&) = delete;
    ContentRegionScope& operator=(const ContentRegionScope&) = delete;

private:
    ImGuiWindow* m_window;
    ImRect m_content;
    ImRect m_work;
};

}  // namespace

void gap(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dp(points));
}

ImVec2 text_extent(std::string_view content, float size) {
    ImFont* f = font_or_current(size);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, content.data(),
                            content.data() + content.size());
}

void text(std::string_view content, Rgb colour, float size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* f = font_or_current(size);
    const ImVec2 extent = text_extent(content, size);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, pos + extent);
    ImGui::ItemSize(extent, 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    window->DrawList->AddText(f, f->FontSize, pos, colour_u32(colour), content.data(),
                              content.data() + content.size());
}

void strong(std::string_view content, float size) {
    text(content, palette::bright, size);
}

void wrapped_text(std::string_view content, Rgb colour, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* f = font_or_current(text_size::body);
    const ImVec2 pos = window->DC.CursorPos;
    const float wrap = std::max(1.0f, width > 0 ? width : window->WorkRect.Max.x - pos.x);
    const char* begin = content.data();
    const char* end = begin + content.size();
    const ImVec2 extent = f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, begin, end);
    const ImRect bb(pos, pos + extent);
    ImGui::ItemSize(extent, 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    window->DrawList->AddText(f, f->FontSize, pos, colour_u32(colour), begin, end, wrap);
}

void truncated_text(std::string_view content, float width, Rgb colour, std::string_view hover) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* f = font_or_current(text_size::body);
    const char* begin = content.data();
    const char* end = begin + content.size();
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size(std::max(width, 0.0f), f->FontSize);
    const ImRect bb(pos, pos + size);
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    const ImVec2 full = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, begin, end);
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
    ImGui::RenderTextEllipsis(window->DrawList, bb.Min, bb.Max, bb.Max.x, bb.Max.x, begin, end,
                              &full);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    hover_text(hover);
}

void hover_text(std::string_view content) {
    if (content.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(dp(480));
    ImGui::TextUnformatted(content.data(), content.data() + content.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

Row::Row(float height_points)
    : m_top(ImGui::GetCursorPosY()), m_left(ImGui::GetCursorPosX()), m_height(dp(height_points)) {}

void Row::next(float item_height, float spacing) {
    if (m_first)
        ImGui::SetCursorPosX(m_left);
    else
        ImGui::SameLine(0.0f, spacing);
    ImGui::SetCursorPosY(m_top + (m_height - item_height) * 0.5f);
    m_first = false;
}

float Row::next_ending_at(float right_x, float width, float item_height) {
    if (!m_first) ImGui::SameLine();
    const float left = right_x - width;
    ImGui::SetCursorPosX(left);
    ImGui::SetCursorPosY(m_top + (m_height - item_height) * 0.5f);
    m_first = false;
    return left;
}

void Row::end() {
    ImGui::SetCursorPos(ImVec2(m_left, m_top));
    ImGui::Dummy(ImVec2(0.0f, m_height));
}

void framed(const std::function<void()>& contents, Rgb outline, float margin_points,
            float radius_points, ImVec2 min_contents) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImDrawList* draw = window->DrawList;
    const float margin = dp(margin_points);
    const ImVec2 start = window->DC.CursorPos;
    const float right = std::max(window->WorkRect.Max.x, start.x + min_contents.x + 2 * margin);
    const ImVec2 inner = start + ImVec2(margin, margin);

    // Contents go on the upper layer; the frame is drawn below once their size is known.
    ImDrawListSplitter layers;
    layers.Split(draw, 2);
    layers.SetCurrentChannel(draw, 1);
    ImVec2 contents_max = inner;
    {
        std::optional<float> bottom;
        if (min_contents.y > 0) bottom = inner.y + min_contents.y;
        const ContentRegionScope region(right - margin, bottom);
        ImGui::SetCursorScreenPos(inner);
        ImGui::BeginGroup();
        contents();
        ImGui::EndGroup();
        contents_max = ImGui::GetItemRectMax();
    }
    const float bottom = std::max(contents_max.y, inner.y + min_contents.y) + margin;
    const ImRect frame(start, ImVec2(right, bottom));
    layers.SetCurrentChannel(draw, 0);
    const float radius = dp(radius_points);
    draw->AddRectFilled(frame.Min, frame.Max, colour_u32(palette::card), radius);
    draw->AddRect(frame.Min, frame.Max, colour_u32(outline), radius, 0, dp(1));
    layers.Merge(draw);

    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(frame.GetSize());
}

void card_frame(const std::function<void()>& contents, ImVec2 min_contents) {
    framed(contents, palette::border, 18, metrics::window_radius, min_contents);
}

bool primary_button(const char* label, bool enabled, float width) {
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette::accent_ink));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dp(metrics::button_radius));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, ImVec2(width, dp(metrics::primary_button_height)));
    ImGui::EndDisabled();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

bool standard_button(const char* label, float width) {
    return ImGui::Button(label, ImVec2(width, dp(metrics::interact_height)));
}

bool secondary_button(const char* label, float width) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dp(metrics::button_radius));
    const bool clicked = ImGui::Button(label, ImVec2(width, dp(metrics::secondary_button_height)));
    ImGui::PopStyleVar();
    return clicked;
}

bool nav_tab(const char* label, bool selected) {
    const Rgb fill = selected ? palette::control : palette::panel;
    const float width = std::max(
        dp(90), ImGui::CalcTextSize(label, nullptr, true).x + 2 * dp(metrics::button_padding_x));
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(selected ? palette::ink : palette::muted));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const bool clicked = ImGui::Button(label, ImVec2(width, dp(36)));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return clicked;
}

void brand_glyph(float side_points) {
    const float side = dp(side_points);
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 origin = ImGui::GetItemRectMin();
    const float k = side / 40.0f;
    struct Bar {
        float left, top, width;
    };
    constexpr Bar bars[] = {{3, 4, 34}, {7, 16, 26}, {11, 28, 18}};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const Bar& bar : bars) {
        const ImVec2 min = origin + ImVec2(bar.left * k, bar.top * k);
        draw->AddRectFilled(min, min + ImVec2(bar.width * k, 7 * k), colour_u32(palette::accent),
                            dp(2));
    }
}

void separator_line(float spacing_points) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = dp(spacing_points);
    ImGui::Dummy(ImVec2(width, height));
    const ImVec2 min = ImGui::GetItemRectMin();
    const float y = std::floor(min.y + height * 0.5f) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, y), ImVec2(min.x + width, y),
                                        ImGui::GetColorU32(ImGuiCol_Separator), dp(1));
}

float line_height(float size) {
    return font_or_current(size)->FontSize;
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

float content_right() {
    return ImGui::GetContentRegionMax().x;
}

}  // namespace quarn::app
