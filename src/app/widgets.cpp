/*
 * Draws the window's widgets on Dear ImGui: texts, cells, rows, frames, buttons and fields, and
 * notes them in the frame record. Text that is not a widget label goes through Shown, then is
 * measured and painted with the same font, so the space reserved matches what appears. The text
 * helpers read the cursor, reserve space with ItemSize, and paint only when ItemAdd finds the item
 * in view. Frames and columns narrow the window's content region while a callback lays out its
 * contents, which is how nested widgets learn their width. Hover texts and outlines refer to the
 * item submitted last, so they must directly follow it.
 */
#include "app/widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/frame_record.hpp"
#include "engine/display_text.hpp"

namespace quarn::app {
namespace {

// How far below a line's box glyphs such as "_" may reach, as a share of the font size.
constexpr float kDescentAllowance = 0.25f;

// When no font is loaded for the size, the current font stands in at its own size. Callers
// therefore measure and draw with f->FontSize, not with the size they asked for; otherwise the
// reserved box and the glyphs would disagree.
ImFont* font_or_current(float size) {
    ImFont* f = font(size);
    return f != nullptr ? f : ImGui::GetFont();
}

ImU32 colour_u32(Rgb colour) {
    // Through the style so that a disabled block fades its texts too.
    return ImGui::GetColorU32(to_vec4(colour));
}

// A text from outside the program as the window draws it: controls and invalid bytes
// made visible, characters beyond the toolkit's 16 bits through their stand-ins, and
// every character noted for the font atlas.
class Shown {
public:
    // The view may point into the caller's text or into either member string, so the caller's text
    // must outlive this object. Text that shows as stored skips the escaping and its copy.
    explicit Shown(std::string_view text) {
        std::string_view view = text;
        if (!engine::shows_as_stored(text)) {
            m_escaped = engine::display_text(text);
            view = m_escaped;
        }
        m_view = drawable_text(view, m_drawable);
    }
    // A copy's m_view would still point into the strings of the object it was copied from, so
    // copying is ruled out.
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

    // The characters are not promised to end in a zero byte: pass begin and end together.
    const char* begin() const { return m_view.data(); }
    const char* end() const { return m_view.data() + m_view.size(); }
    std::string_view view() const { return m_view; }

private:
    std::string m_escaped;
    std::string m_drawable;
    std::string_view m_view;
};

// Does nothing unless a frame record is being kept. The font must be the one the text is drawn
// with, because missing glyphs are looked up in it.
void record_shown(const Shown& shown, const ImFont* f, ImVec2 min, ImVec2 max) {
    if (frame_record() != nullptr)
        record_text(shown.view(), min, max, missing_glyphs(f, shown.view()));
}

// Narrows the content region (what "available width" and wrapping refer to) while a
// frame lays out its contents, and restores it afterwards.
class ContentRegionScope {
public:
    // The members save both rectangles before the body changes them. Both are set because
    // wrapped_text and framed read WorkRect, while ImGui's own region queries can read
    // ContentRegionRect. Without a bottom the height stays as it was.
    ContentRegionScope(float right, std::optional<float> bottom)
        : m_window(ImGui::GetCurrentWindow()),
          m_content(m_window->ContentRegionRect),
          m_work(m_window->WorkRect) {
        m_window->ContentRegionRect.Max.x = m_window->WorkRect.Max.x = right;
        if (bottom) m_window->ContentRegionRect.Max.y = m_window->WorkRect.Max.y = *bottom;
    }
    // Nested scopes must end in the reverse order of their start, which block scope gives: each
    // puts back the rectangles it found, including those an outer scope had narrowed.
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

// Adds to the item spacing that the item before has already left: with a spacing of 10 points,
// gap(6) leaves 16. A negative value moves the cursor up.
void gap(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dp(points));
}

// Uses the same font choice and the same conversion as text(), so the result in pixels is the box
// text() will reserve, ready for centring or right alignment. FLT_MAX and a wrap width of 0 mean
// no wrapping.
ImVec2 text_extent(std::string_view content, float size) {
    ImFont* f = font_or_current(size);
    const Shown shown(content);
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, shown.begin(), shown.end());
}

void text(std::string_view content, Rgb colour, float size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* f = font_or_current(size);
    const Shown shown(content);
    const ImVec2 extent = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, shown.begin(), shown.end());
    // Taken before ItemSize, which moves the cursor on to the next line.
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, pos + extent);
    // The space is reserved before the visibility test, so text scrolled out of view still counts
    // towards the content height and the scroll range does not jump.
    ImGui::ItemSize(extent, 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    window->DrawList->AddText(f, f->FontSize, pos, colour_u32(colour), shown.begin(), shown.end());
    record_shown(shown, f, bb.Min, bb.Max);
}

void strong(std::string_view content, float size) {
    text(content, palette::bright, size);
}

void wrapped_text(std::string_view content, Rgb colour, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* f = font_or_current(text_size::body);
    const ImVec2 pos = window->DC.CursorPos;
    // A width of 0 or less means up to the right edge of the work area. The floor of 1 pixel
    // matters because ImGui takes a wrap width of 0 as no wrapping at all, which could happen when
    // the cursor already stands at that edge.
    const float wrap = std::max(1.0f, width > 0 ? width : window->WorkRect.Max.x - pos.x);
    const Shown shown(content);
    const ImVec2 extent = f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, shown.begin(), shown.end());
    const ImRect bb(pos, pos + extent);
    ImGui::ItemSize(extent, 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    // The wrap width must be the one used for measuring, or the lines would break elsewhere than
    // the reserved height assumes.
    window->DrawList->AddText(f, f->FontSize, pos, colour_u32(colour), shown.begin(), shown.end(),
                              wrap);
    record_shown(shown, f, bb.Min, bb.Max);
}

// Draws one line cut with an ellipsis at `width` pixels. Unlike text(), it reserves the full width
// even for a short text, so whatever follows on the line keeps its place.
void truncated_text(std::string_view content, float width, Rgb colour, std::string_view hover,
                    float size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* f = font_or_current(size);
    const Shown shown(content);
    const char* begin = shown.begin();
    const char* end = shown.end();
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 full = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, begin, end);
    // The item is no wider than its text, so its hover text shows only over the text.
    const ImVec2 extent(std::clamp(full.x, 0.0f, std::max(width, 0.0f)), f->FontSize);
    const ImRect bb(pos, pos + extent);
    // The layout takes the full width while the item box is only as wide as the text: with a width
    // of 200 and a text of 80 pixels, the next item starts past 200 but hovering works over the
    // first 80.
    ImGui::ItemSize(ImVec2(std::max(width, 0.0f), f->FontSize), 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return;
    record_shown(shown, f, bb.Min, bb.Max);
    // RenderTextEllipsis draws with the current font and text colour, so both are pushed. The pops
    // come before hover_text, so the tooltip keeps the surrounding font and colour.
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
    // Clipped below the line's box, not at it: underscores and descenders reach past it.
    const ImVec2 clip_max(bb.Max.x, bb.Max.y + f->FontSize * kDescentAllowance);
    ImGui::RenderTextEllipsis(window->DrawList, bb.Min, clip_max, bb.Max.x, bb.Max.x, begin, end,
                              &full);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    hover_text(hover);
}

namespace {

// Lays out a cell `width` × `height` pixels at the cursor: its box, or nothing when it
// is out of view.
std::optional<ImRect> cell_box(float width, float height) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return std::nullopt;
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size(std::max(width, 0.0f), std::max(height, 0.0f));
    const ImRect bb(pos, pos + size);
    // A cell out of view still takes its space here, before the visibility test, so table rows and
    // scrolling keep their positions.
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(bb, 0)) return std::nullopt;
    return bb;
}

}  // namespace

void text_cell(std::string_view content, float width, float height, Rgb colour, bool centred,
               std::string_view hover) {
    const std::optional<ImRect> box = cell_box(width, height);
    if (!box) return;
    const ImRect bb = *box;
    const ImVec2 size = bb.GetSize();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImFont* f = font_or_current(text_size::body);
    const Shown shown(content);
    const char* begin = shown.begin();
    const char* end = shown.end();
    record_shown(shown, f, bb.Min, ImVec2(std::min(bb.Max.x, bb.Min.x + f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, begin, end).x), bb.Max.y));
    const ImVec2 full = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, begin, end);
    // A text wider than the cell would get a negative offset when centred; the maximum of 0 starts
    // it at the left edge, and the ellipsis cuts its end.
    const float left = centred ? bb.Min.x + std::max(0.0f, (size.x - full.x) * 0.5f) : bb.Min.x;
    // Centres the line vertically: a 14-pixel font in a 34-pixel cell starts 10 pixels down.
    const float top = bb.Min.y + (size.y - f->FontSize) * 0.5f;
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
    // Leaves room for descenders in a low cell. With a 14-pixel font the clip must reach 17.5
    // pixels below the top of the line: a 34-pixel cell already covers that, a 14-pixel one is
    // extended.
    const float bottom = std::max(bb.Max.y, top + f->FontSize * (1 + kDescentAllowance));
    ImGui::RenderTextEllipsis(window->DrawList, ImVec2(left, top), ImVec2(bb.Max.x, bottom),
                              bb.Max.x, bb.Max.x, begin, end, &full);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    hover_text(hover);
}

// Shortens a text in the middle so that its start and its end both stay readable, by a binary
// search for the largest number of characters that fits. The text must be valid UTF-8 already
// passed through Shown, and the font the one it will be drawn with.
std::string middle_cut(std::string_view content, float width, const ImFont* font) {
    const auto extent = [&](std::string_view t) {
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    };
    if (extent(content) <= width) return std::string(content);
    // Cut only between characters: the offsets where each UTF-8 character starts.
    std::vector<std::size_t> starts;
    // Bytes of the form 10xxxxxx continue a character; every other byte starts one. The content
    // size is added as a last offset, so that a tail of no characters is an empty substring.
    for (std::size_t i = 0; i < content.size(); ++i)
        if ((static_cast<unsigned char>(content[i]) & 0xC0u) != 0x80u) starts.push_back(i);
    starts.push_back(content.size());
    const std::size_t chars = starts.size() - 1;
    // The start gets the odd character: keeping 5 of "abcdefghij" gives a head of 3 and a tail of
    // 2, "abc…ij".
    const auto cut = [&](std::size_t kept) {
        const std::size_t head = (kept + 1) / 2;
        const std::size_t tail = kept / 2;
        return std::string(content.substr(0, starts[head])) + "…" +
               std::string(content.substr(starts[chars - tail]));
    };
    std::size_t low = 0;  // always fits (or nothing does)
    std::size_t high = chars;
    // `high` stays a count that is too large; it begins at the whole text, which was just found
    // too wide. With 10 characters the first try keeps 5, then 7 if that fits or 2 if not. The
    // loop ends when the two counts are neighbours.
    while (low + 1 < high) {
        const std::size_t mid = (low + high) / 2;
        if (extent(cut(mid)) <= width)
            low = mid;
        else
            high = mid;
    }
    // When not even one character fits beside it, this is the ellipsis alone, which may still be
    // wider than the cell. The caller has to clip.
    return cut(low);
}

void middle_cut_cell(std::string_view content, float width, float height, Rgb colour,
                     std::string_view hover) {
    const std::optional<ImRect> box = cell_box(width, height);
    if (!box) return;
    const ImRect bb = *box;
    const ImVec2 size = bb.GetSize();
    ImFont* f = font_or_current(text_size::body);
    const Shown shown(content);
    const std::string cut = middle_cut(shown.view(), size.x, f);
    const float drawn = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, cut.data(), cut.data() + cut.size()).x;
    // Records the shortened text that is really drawn, where text_cell records the whole one.
    if (frame_record() != nullptr)
        record_text(cut, bb.Min, ImVec2(std::min(bb.Max.x, bb.Min.x + drawn), bb.Max.y),
                    missing_glyphs(f, cut));
    const float top = bb.Min.y + (size.y - f->FontSize) * 0.5f;
    const float bottom = std::max(bb.Max.y, top + f->FontSize * (1 + kDescentAllowance));
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
    // Clipped at the cell's right edge: nothing reaches the next column.
    ImGui::RenderTextClipped(ImVec2(bb.Min.x, top), ImVec2(bb.Max.x, bottom), cut.data(),
                             cut.data() + cut.size(), nullptr, ImVec2(0, 0));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    hover_text(hover);
}

// Shows a tooltip for the last submitted item, so nothing else may be submitted between that item
// and this call. Empty content means no tooltip. The text wraps at 480 points and is passed
// unformatted, so a percent sign in it is harmless.
void hover_text(std::string_view content) {
    if (content.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(dp(480));
    const Shown shown(content);
    ImGui::TextUnformatted(shown.begin(), shown.end());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Remembers where the row starts, in window coordinates. Items are then placed with next or
// next_ending_at, and end must close the row to move the layout past it.
Row::Row(float height_points)
    : m_top(ImGui::GetCursorPosY()), m_left(ImGui::GetCursorPosX()), m_height(dp(height_points)) {}

// Places the cursor for an item of the given pixel height, centred in the row: an item of 20 in a
// row of 34 starts 7 below the top. SameLine comes first because it also resets the vertical
// position, which is then set.
void Row::next(float item_height, float spacing) {
    if (m_first)
        ImGui::SetCursorPosX(m_left);
    else
        ImGui::SameLine(0.0f, spacing);
    ImGui::SetCursorPosY(m_top + (m_height - item_height) * 0.5f);
    m_first = false;
}

// Right-aligned counterpart of next: `right_x` is in window coordinates, as content_right returns
// it. The left edge is returned so the caller can limit what stands before the item.
float Row::next_ending_at(float right_x, float width, float item_height) {
    if (!m_first) ImGui::SameLine();
    const float left = right_x - width;
    ImGui::SetCursorPosX(left);
    ImGui::SetCursorPosY(m_top + (m_height - item_height) * 0.5f);
    m_first = false;
    return left;
}

// The items may be of different heights, so the cursor goes back to the start and one empty item
// of the row's full height is laid out. That item is then the last one for any item query.
void Row::end() {
    ImGui::SetCursorPos(ImVec2(m_left, m_top));
    ImGui::Dummy(ImVec2(0.0f, m_height));
}

// Draws a rounded card around whatever `contents` lays out. The margin and radius are in points,
// `min_contents` in pixels. The height follows the contents, but the width is fixed beforehand.
void framed(const std::function<void()>& contents, Rgb outline, float margin_points,
            float radius_points, ImVec2 min_contents) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImDrawList* draw = window->DrawList;
    const float margin = dp(margin_points);
    const ImVec2 start = window->DC.CursorPos;
    // The frame fills the work area, or more when the minimum needs it: a minimum of 200 with a
    // margin of 18 makes it at least 236 wide. Contents that are wider do not stretch it.
    const float right = std::max(window->WorkRect.Max.x, start.x + min_contents.x + 2 * margin);
    const ImVec2 inner = start + ImVec2(margin, margin);

    // Contents go on the upper layer; the frame is drawn below once their size is known.
    const int recorded = begin_recorded_card();
    ImDrawListSplitter layers;
    layers.Split(draw, 2);
    layers.SetCurrentChannel(draw, 1);
    ImVec2 contents_max = inner;
    {
        std::optional<float> bottom;
        if (min_contents.y > 0) bottom = inner.y + min_contents.y;
        // The scope ends with this block, so the region is whole again before the frame is laid
        // out as an item below.
        const ContentRegionScope region(right - margin, bottom);
        ImGui::SetCursorScreenPos(inner);
        ImGui::BeginGroup();
        contents();
        ImGui::EndGroup();
        contents_max = ImGui::GetItemRectMax();
    }
    // Contents 60 high with a minimum of 100 and a margin of 18 give a frame 136 high.
    const float bottom = std::max(contents_max.y, inner.y + min_contents.y) + margin;
    const ImRect frame(start, ImVec2(right, bottom));
    layers.SetCurrentChannel(draw, 0);
    const float radius = dp(radius_points);
    draw->AddRectFilled(frame.Min, frame.Max, colour_u32(palette::card), radius);
    draw->AddRect(frame.Min, frame.Max, colour_u32(outline), radius, 0, dp(1));
    layers.Merge(draw);
    end_recorded_card(recorded, frame.Min, frame.Max);

    // The contents moved the cursor inside the frame. One item of the frame's whole size puts the
    // layout past its margin, and lets a caller query the card as the last item.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(frame.GetSize());
}

void card_frame(const std::function<void()>& contents, ImVec2 min_contents) {
    framed(contents, palette::border, 18, metrics::window_radius, min_contents);
}

bool primary_button(const char* label, bool enabled, float width) {
    // The same fill for all three states keeps the button from changing under the pointer. The
    // pops below must match these four colours and two variables.
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette::accent_ink));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dp(metrics::button_radius));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, ImVec2(width, dp(metrics::primary_button_height)));
    record_control(label, enabled);
    ImGui::EndDisabled();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

bool standard_button(const char* label, float width) {
    return sized_button(label, ImVec2(width, dp(metrics::interact_height)));
}

bool sized_button(const char* label, ImVec2 size) {
    const bool clicked = ImGui::Button(label, size);
    record_control(label);
    return clicked;
}

bool secondary_button(const char* label, float width) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dp(metrics::button_radius));
    const bool clicked = sized_button(label, ImVec2(width, dp(metrics::secondary_button_height)));
    ImGui::PopStyleVar();
    return clicked;
}

bool nav_tab(const char* label, bool selected) {
    const Rgb fill = selected ? palette::control : palette::panel;
    // Tabs are at least 90 points wide; a longer label grows its tab, so at scale 1 a label of 80
    // pixels gives 106. The part of a label after "##" is not measured, as it is not shown.
    const float width = std::max(
        dp(90), ImGui::CalcTextSize(label, nullptr, true).x + 2 * dp(metrics::button_padding_x));
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(selected ? palette::ink : palette::muted));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const bool clicked = sized_button(label, ImVec2(width, dp(36)));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return clicked;
}

void brand_glyph(float side_points) {
    const float side = dp(side_points);
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 origin = ImGui::GetItemRectMin();
    // The bars are laid out on a grid of 40 units: at a side of 20 pixels k is 0.5, and the first
    // bar is 17 wide and 3.5 high.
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

// Returns true in the frames in which the value was edited. The outline goes straight to the draw
// list, so the input stays the last item, which path_field relies on for its rectangle and hover
// text.
bool text_field(const char* id, std::string& value, const char* hint, float width,
                float margin_x_points, float margin_y_points) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, dp(margin_x_points, margin_y_points));
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::InputTextWithHint(id, hint, &value);
    record_control(id);
    ImGui::PopStyleVar();
    // The field's outline follows the widget states: muted on hover, accent while typing.
    const bool active = ImGui::IsItemActive();
    if (active || ImGui::IsItemHovered()) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            colour_u32(active ? palette::accent : palette::muted),
                                            dp(metrics::widget_radius), 0, dp(1));
    }
    return changed;
}

namespace {

// The longest end of `text` that fits `width` pixels after an ellipsis, cut at a
// character boundary.
std::string tail_that_fits(std::string_view text, float width, const ImFont* f) {
    const auto measure = [&](std::string_view s) {
        return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
    };
    if (measure(text) <= width) return std::string(text);
    const float room = width - measure("…");
    std::size_t start = 0;
    while (start < text.size()) {
        do {
            ++start;
        } while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
        if (measure(text.substr(start)) <= room) break;
    }
    return "…" + std::string(text.substr(start));
}

}  // namespace

// While not being edited, the field shows the end of a long path, usually its most telling part.
// The input still runs, but with invisible text, and the shortened path is painted over it. The
// value itself is never shortened.
bool path_field(const char* id, std::string& value, float width, float margin_x_points,
                float margin_y_points) {
    // Asked before the field is drawn, and kept for the whole call, so that the colour is popped
    // exactly when it was pushed.
    const bool editing = ImGui::GetActiveID() == ImGui::GetID(id);
    if (!editing) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    const bool changed = text_field(id, value, "", width, margin_x_points, margin_y_points);
    if (editing) return changed;
    ImGui::PopStyleColor();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImFont* f = ImGui::GetFont();
    const Shown shown(value);
    const ImVec2 margin = dp(margin_x_points, margin_y_points);
    // The margin is taken off both sides, as the input does with its own padding, so the text does
    // not shift when editing starts.
    const std::string tail = tail_that_fits(shown.view(), max.x - min.x - 2 * margin.x, f);
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, min + margin,
                                        ImGui::GetColorU32(ImGuiCol_Text), tail.data(),
                                        tail.data() + tail.size());
    // The record gets the whole path, not the shortened tail that is painted.
    if (frame_record() != nullptr)
        record_text(shown.view(), min, max, missing_glyphs(f, shown.view()));
    hover_text(value);
    return changed;
}

// A button that shows whether its option is the chosen one; it only reports the press, and the
// caller changes the selection. It is built from ImGui's internal parts, so it must lay itself
// out, and it returns false when out of view.
bool choice(const char* label, bool selected) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 size(
        label_size.x + 2 * style.FramePadding.x,
        std::max(label_size.y + 2 * style.FramePadding.y, dp(metrics::interact_height)));
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, pos + size);
    const ImGuiID id = window->GetID(label);
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(bb, id)) return false;
    record_control(label);
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (selected || hovered || held) {
        // Being selected decides the fill ahead of the pointer states, while the outline and
        // radius still follow the pointer, so a chosen option also reacts to it.
        const Rgb fill = selected ? palette::selection : held ? palette::control : palette::border;
        const bool hover_look = hovered && !held;
        const float radius = dp(hover_look ? 3 : metrics::widget_radius);
        window->DrawList->AddRectFilled(bb.Min, bb.Max, colour_u32(fill), radius);
        const Rgb outline = held ? palette::accent : hover_look ? palette::muted : palette::border;
        window->DrawList->AddRect(bb.Min, bb.Max, colour_u32(outline), radius, 0, dp(1));
    } else {
        // An option not chosen still reads as one to choose, not as a label.
        window->DrawList->AddRect(bb.Min, bb.Max, colour_u32(palette::border),
                                  dp(metrics::widget_radius), 0, dp(1));
    }
    ImGui::RenderNavHighlight(bb, id);
    const ImVec2 text_pos(bb.Min.x + style.FramePadding.x,
                          bb.Min.y + (size.y - label_size.y) * 0.5f);
    ImGui::RenderText(text_pos, label);
    return pressed;
}

bool checkbox(const char* label, bool& value) {
    // The box in the widget fills of the states, its mark in the inactive foreground.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, to_vec4(palette::control));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, to_vec4(palette::border));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, to_vec4(palette::control));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, dp(metrics::button_padding_x, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dp(2));
    // The box is as high as the font plus the 2-point padding pushed above, on both sides. With a
    // 14-pixel font at scale 1 that is 18, so the row of 34 places it 8 pixels down.
    const float box = ImGui::GetFontSize() + 2 * dp(2);
    Row row(metrics::interact_height);
    row.next(box);
    const bool changed = ImGui::Checkbox(label, &value);
    record_control(label);
    // After this the last item is the row's empty spacer, so callers cannot query the checkbox
    // through the item functions.
    row.end();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    return changed;
}

// Lays out `contents` as one group in a region of the given pixel size, so a caller can put the
// next column beside it with SameLine. The size only guides the layout: nothing is clipped, and
// the group is as high as its contents.
void column(float width, float height, const std::function<void()>& contents) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImVec2 start = window->DC.CursorPos;
    const ContentRegionScope region(start.x + width, start.y + height);
    ImGui::BeginGroup();
    contents();
    ImGui::EndGroup();
}

// Moves the cursor so that an item of `width` pixels is centred in what is left of the line: 100
// in 300 moves it by 100. An item that is too wide stays at the cursor.
void centre_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) * 0.5f));
}

// Rounds to the nearest step of 0.03125: 10.02 becomes 10.03125.
float round_to_32nd(float points) {
    return std::round(points * 32.0f) / 32.0f;
}

// The spacing is the whole height taken, with the line half-way down. A top of 100.3 and a height
// of 10 put it at 105.5.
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

// The width ImGui gives a button sized to its label, under the frame padding in force now. Call it
// with the same font and style as the button, or the two will differ.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// In window coordinates, as Row::next_ending_at expects. Inside a frame or column it is the
// narrowed edge, not the window's.
float content_right() {
    return ImGui::GetContentRegionMax().x;
}

}  // namespace quarn::app
