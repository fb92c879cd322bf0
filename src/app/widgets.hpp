// The shared pieces the regions and pages are built from: text in the theme's sizes
// and colours, rows with vertically centred items, cards, buttons, navigation tabs
// and the brand glyph.
//
// Every text that comes from outside the program (archive names, paths, error texts)
// is drawn as plain text, never used as a format string or a widget label.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/style.hpp"

namespace quarn::app {

// Empty space of `points` below the last item (the usual item spacing stays).
void gap(float points);

// Text in the body font unless a size is given.
void text(std::string_view content, Rgb colour = palette::ink, float size = text_size::body);
// Emphasised text: drawn in `bright`.
void strong(std::string_view content, float size = text_size::body);
// Text wrapped to `width` pixels, or to the available width when it is 0.
void wrapped_text(std::string_view content, Rgb colour = palette::ink, float width = 0);
// One line cut with an ellipsis to `width` pixels; hovering shows `hover` in full.
void truncated_text(std::string_view content, float width, Rgb colour, std::string_view hover,
                    float size = text_size::body);
// A cell `width` × `height` pixels holding one line of body text, centred vertically and
// either centred or left-aligned, cut with an ellipsis when it does not fit; hovering
// shows `hover` when it is not empty.
void text_cell(std::string_view content, float width, float height, Rgb colour, bool centred,
               std::string_view hover = {});
// A left-aligned cell like text_cell, but a text too long for it keeps its start and
// its end (a file's extension, a number) around an ellipsis in the middle.
void middle_cut_cell(std::string_view content, float width, float height, Rgb colour,
                     std::string_view hover = {});
// The longest "start…end" of `content` no wider than `width` pixels in `font`.
std::string middle_cut(std::string_view content, float width, const ImFont* font);
// A tooltip for the last item while it is hovered.
void hover_text(std::string_view content);
// Size in pixels of one line of text at a text size.
ImVec2 text_extent(std::string_view content, float size = text_size::body);

// A horizontal row whose items are centred vertically in a band of fixed height.
class Row {
public:
    explicit Row(float height_points);
    // Places the next item, `item_height` pixels tall, after the previous one.
    void next(float item_height, float spacing = -1);
    // Places the next item so that an item `width` pixels wide ends at `right_x`
    // (window coordinates); returns that left edge.
    float next_ending_at(float right_x, float width, float item_height);
    // Moves below the row; the usual item spacing follows.
    void end();

private:
    float m_top;
    float m_left;
    float m_height;
    bool m_first = true;
};

// The card frame: outline `border`, fill `card`, 18 points of margin, radius 12. The
// contents are laid out top to bottom; `min_contents` sets their minimum size (pixels).
void card_frame(const std::function<void()>& contents, ImVec2 min_contents = ImVec2(0, 0));

// Frame with any outline colour, margin and radius (the attention banner uses it).
void framed(const std::function<void()>& contents, Rgb outline, float margin_points,
            float radius_points, ImVec2 min_contents = ImVec2(0, 0));

// The accent button: exact width (pixels), height 40, radius 7, `accent_ink` label.
bool primary_button(const char* label, bool enabled, float width);
// The toolkit's standard button: theme fill and outline, the minimum interactive
// height (34) and the widget radius.
bool standard_button(const char* label, float width = 0);
// A standard-looking button of an exact size (pixels).
bool sized_button(const char* label, ImVec2 size);
// The secondary button: theme fill and outline, height at least 36, radius 7.
bool secondary_button(const char* label, float width = 0);
// A navigation tab: at least 90 × 36, no outline; filled `control` when selected.
bool nav_tab(const char* label, bool selected);
// The program's mark in a square of `side_points`.
void brand_glyph(float side_points);
// A single-line text field bound to `value`, `width` pixels wide, with inner margins in
// points and `hint` shown while it is empty. True when the text changed.
bool text_field(const char* id, std::string& value, const char* hint, float width,
                float margin_x_points, float margin_y_points);
// A text field for a path: while it is not being edited it shows the end of the path
// (the folder's own name) after an ellipsis, with the whole path as hover text.
bool path_field(const char* id, std::string& value, float width, float margin_x_points,
                float margin_y_points);
// A selectable label: filled `selection` while selected. True when clicked.
bool choice(const char* label, bool selected);
// A checkbox and its label, in a row of the minimum interactive height.
bool checkbox(const char* label, bool& value);
// Lays `contents` out top to bottom in a column `width` × `height` pixels from the
// cursor: "available width" inside it is the column's.
void column(float width, float height, const std::function<void()>& contents);
// Moves the cursor so that an item `width` pixels wide is centred in the available width.
void centre_next(float width);
// The proportional gaps are rounded to the nearest 1/32 point.
float round_to_32nd(float points);

// The toolkit's standard separator: a 1-pixel line in `spacing_points` of height
// across the available width.
void separator_line(float spacing_points = 6);

// Height in pixels of one line of text at a text size.
float line_height(float size = text_size::body);
// Width in pixels of a button with this label and no explicit width.
float button_width(const char* label);
// The right edge of the content region, in window coordinates.
float content_right();

}  // namespace quarn::app
