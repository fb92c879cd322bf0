// The Extract page: the header, then either the drop zone or the open archive's
// contents card with the extraction setup column beside it.
//
// Sections: shared sizes; header; drop zone; contents card; entry list; extraction
// setup; the page.
#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/page_rules.hpp"
#include "app/frame_record.hpp"
#include "app/pages.hpp"
#include "app/regions.hpp"
#include "app/tab_stops.hpp"
#include "app/widgets.hpp"

namespace quarn::app {
namespace {

// ---- Shared sizes (points) ---------------------------------------------------------------

constexpr float kHeaderGap = 18;
constexpr float kOpenButtonWidth = 125;
constexpr float kOpenButtonHeight = 38;
constexpr float kSetupWidth = 307;
constexpr float kColumnGap = 10;
// The left column gets what the setup column and the gap leave, but never less than
// this; the setup column then ends where the header's button does.
constexpr float kSetupReserve = kSetupWidth + kColumnGap;
constexpr float kMinContentsWidth = 400;
constexpr float kSizeColumn = 84;  // each of the two size columns
constexpr float kModifiedColumn = 124;
constexpr float kIconColumn = 22;
constexpr float kRowPadding = 8;
constexpr float kHeaderRowHeight = 22;
constexpr float kCrumbHeight = 24;
// Compact rows: twice as many entries in view as rows with gaps between them.
constexpr float kEntryRowHeight = 28;
constexpr float kDestinationWidth = 249;
constexpr float kTestButtonHeight = 36;

float to_points(float pixels) {
    return pixels / dp(1);
}

// ---- Header --------------------------------------------------------------------------------

void draw_header(AppState& state, Toolkit& toolkit) {
    constexpr float titles_height = text_size::heading + metrics::item_spacing + text_size::body;
    Row row(titles_height);
    row.next(dp(titles_height));
    ImGui::BeginGroup();
    text("Make room as you unpack.", palette::ink, text_size::heading);
    text("Extract straight to your folder. Let your ZIP get smaller along the way.",
         palette::muted);
    ImGui::EndGroup();
    const float width = std::max(dp(kOpenButtonWidth), button_width("Open archive"));
    row.next_ending_at(content_right(), width, dp(kOpenButtonHeight));
    ImGui::BeginDisabled(state.busy);
    if (sized_button("Open archive", ImVec2(width, dp(kOpenButtonHeight))))
        open_archive_from_dialog(state, toolkit);
    ImGui::EndDisabled();
    row.end();
    gap(kHeaderGap);
}

// ---- Drop zone -----------------------------------------------------------------------------

void centred_text(std::string_view content, Rgb colour, float size = text_size::body) {
    centre_next(text_extent(content, size).x);
    text(content, colour, size);
}

// The drop zone's blocks in points: the two proportional gaps and the glyph shrink
// together when the card is short, so that everything stays inside it.
struct DropZoneBlocks {
    float top_gap;
    float glyph;
    float bottom_gap;
};

DropZoneBlocks drop_zone_blocks(float card_height, float contents_height) {
    const float spacing = metrics::item_spacing;
    // Everything that does not scale: the glyph's gap, the two lines, the gap and the
    // button, the last line, and the item spacing between the eight items.
    const float fixed = 16 + to_points(line_height(text_size::empty_state)) +
                        to_points(line_height()) + 8 + metrics::primary_button_height +
                        to_points(line_height()) + 7 * spacing;
    DropZoneBlocks blocks{std::max(0.28f * card_height, 30.0f), 64,
                          std::max(0.24f * card_height, 20.0f)};
    const float room = contents_height - fixed;
    const float wanted = blocks.top_gap + blocks.glyph + blocks.bottom_gap;
    if (wanted > room) {
        const float k = std::max(room, 0.0f) / wanted;
        blocks = {blocks.top_gap * k, blocks.glyph * k, blocks.bottom_gap * k};
    }
    blocks.top_gap = round_to_32nd(blocks.top_gap);
    blocks.bottom_gap = round_to_32nd(blocks.bottom_gap);
    blocks.glyph = std::floor(blocks.glyph);
    return blocks;
}

void draw_drop_zone(AppState& state, Toolkit& toolkit) {
    const float height = to_points(ImGui::GetContentRegionAvail().y);
    // The card fills the page area and never reaches past it.
    const float contents = std::max(height - 38, 0.0f);
    const DropZoneBlocks blocks = drop_zone_blocks(height, contents);
    card_frame(
        [&] {
            gap(blocks.top_gap);
            if (blocks.glyph >= 8) {
                centre_next(dp(blocks.glyph));
                brand_glyph(blocks.glyph);
            } else {
                ImGui::Dummy(ImVec2(0, dp(blocks.glyph)));
            }
            gap(16);
            centred_text("A little less archive. A lot more room.", palette::bright,
                         text_size::empty_state);
            centred_text("Drop a ZIP or TAR here to get started.", palette::muted);
            gap(8);
            centre_next(dp(190));
            if (primary_button("Choose an archive", !state.busy, dp(190)))
                open_archive_from_dialog(state, toolkit);
            gap(blocks.bottom_gap);
            centred_text("No temporary extraction copy. Reclaim mode for compatible ZIP files.",
                         palette::muted);
        },
        ImVec2(0, dp(contents)));
}

// ---- Contents card -------------------------------------------------------------------------

void draw_title_row(const ArchiveSummary& summary) {
    const std::string path = engine::path_text(summary.path);
    const std::string badge(archive_badge(summary));
    const float format_width = text_extent(badge).x;
    Row row(text_size::card_title);
    row.next(line_height(text_size::card_title));
    truncated_text(summary.display_name,
                   ImGui::GetContentRegionAvail().x - format_width - dp(metrics::item_spacing),
                   palette::bright, path, text_size::card_title);
    row.next_ending_at(content_right(), format_width, line_height());
    text(badge, palette::accent);
    row.end();
}

void draw_figures(const AppState& state, const ArchiveSummary& summary) {
    const float spacing = dp(metrics::item_spacing);
    const float width = (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3;
    const struct {
        const char* caption;
        std::string value;
    } figures[] = {
        {"Archive size", format_size(shown_archive_size(state))},
        {"Unpacked size", format_size(summary.unpacked_size)},
        {"Files", grouped(shown_file_count(state))},
    };
    const ImVec2 origin = ImGui::GetCursorPos();
    float left = origin.x;
    for (const auto& figure : figures) {
        ImGui::SetCursorPos(ImVec2(left, origin.y));
        ImGui::BeginGroup();
        text(figure.caption, palette::muted);
        strong(figure.value, text_size::figure);
        ImGui::EndGroup();
        left += width + spacing;
    }
    ImGui::SetCursorPos(origin);
    ImGui::Dummy(ImVec2(0, line_height() + spacing + line_height(text_size::figure)));
}

// ---- Entry list ----------------------------------------------------------------------------

// The list's columns, in pixels, left to right: a margin, the icon, the name, then the
// three figures. The name takes what the others leave.
struct Columns {
    float left = 0;
    float icon = 0;
    float name = 0;
    float size = 0;
    float packed = 0;
    float modified = 0;

    explicit Columns(float list_width) {
        left = dp(kRowPadding);
        icon = dp(kIconColumn);
        size = packed = dp(kSizeColumn);
        modified = dp(kModifiedColumn);
        name = std::max(list_width - left - icon - size - packed - modified - dp(kRowPadding),
                        dp(60));
    }
};

// A header cell: the column's title and, on the column the list is ordered by, an
// arrow pointing the way it runs. A click orders by that column.
void draw_sort_header(Browser& browser, const char* title, SortKey key, float width,
                      bool centred) {
    const float line = dp(kHeaderRowHeight);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::PushID(title);
    const bool clicked = ImGui::InvisibleButton("##sort", ImVec2(width, line));
    ImGui::PopID();
    record_control(title);
    const bool hovered = ImGui::IsItemHovered();
    if (clicked) browser.sort_by(key);
    ImGui::SetCursorScreenPos(top);
    const bool sorted = browser.sort_key() == key;
    text_cell(title, width, line, hovered || sorted ? palette::ink : palette::muted, centred);
    if (!sorted) return;
    // The arrow just after the title: up while the smallest (or first) comes first.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float arrow = dp(8);
    const float title_width = text_extent(title).x;
    const float x = (centred ? top.x + (width + title_width) * 0.5f : top.x + title_width) + dp(5);
    const float cy = top.y + line * 0.5f;
    const ImU32 colour = ImGui::GetColorU32(to_vec4(palette::accent));
    if (browser.descending())
        draw->AddTriangleFilled(ImVec2(x, cy - dp(2)), ImVec2(x + arrow, cy - dp(2)),
                                ImVec2(x + arrow * 0.5f, cy + dp(3)), colour);
    else
        draw->AddTriangleFilled(ImVec2(x, cy + dp(3)), ImVec2(x + arrow, cy + dp(3)),
                                ImVec2(x + arrow * 0.5f, cy - dp(2)), colour);
}

void draw_column_header(Browser& browser, float list_width) {
    const Columns columns(list_width);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(top.x + columns.left + columns.icon, top.y));
    const struct {
        const char* title;
        SortKey key;
        float width;
        bool centred;
    } cells[] = {
        {"Name", SortKey::Name, columns.name, false},
        {"Size", SortKey::Size, columns.size, true},
        {"Packed", SortKey::Packed, columns.packed, true},
        {"Modified", SortKey::Modified, columns.modified, true},
    };
    bool first = true;
    for (const auto& cell : cells) {
        if (!first) ImGui::SameLine(0, 0);
        first = false;
        draw_sort_header(browser, cell.title, cell.key, cell.width, cell.centred);
    }
}

// The way from the archive's top to the open folder; every folder above it is a
// button that opens it.
void draw_breadcrumb(AppState& state, float list_width) {
    Browser& browser = state.browser;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (browser.filtering()) {
        text_cell("Searching the whole archive", list_width, dp(kCrumbHeight), palette::muted,
                  false);
        return;
    }
    const std::vector<std::uint32_t> trail = browser.trail();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, dp(6, 2));
    float used = 0;
    for (std::size_t i = 0; i < trail.size(); ++i) {
        const bool last = i + 1 == trail.size();
        const std::string name = i == 0 ? std::string("All files")
                                        : std::string(browser.tree().folder(trail[i]).name());
        const std::string shown = middle_cut(name, dp(220), ImGui::GetFont());
        if (i != 0) {
            ImGui::SameLine(0, dp(4));
            text_cell("›", dp(10), dp(kCrumbHeight), palette::muted, true);
            ImGui::SameLine(0, dp(4));
        }
        const float width = text_extent(shown).x + dp(12);
        if (used + width > list_width && !last) continue;  // a deep trail keeps its end
        used += width + dp(18);
        if (last) {
            text_cell(shown, width, dp(kCrumbHeight), palette::bright, true, name);
        } else {
            ImGui::PushID(static_cast<int>(i));
            const std::string label = shown + "##crumb";
            ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(palette::card));
            if (ImGui::Button(label.c_str(), ImVec2(width, dp(kCrumbHeight))))
                browser.enter(trail[i]);
            ImGui::PopStyleColor();
            record_control(label);
            ImGui::PopID();
        }
    }
    ImGui::PopStyleVar();
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + dp(kCrumbHeight)));
    ImGui::Dummy(ImVec2(list_width, 0));
}

void draw_row_icon(ImVec2 at, bool folder) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float side = dp(14);
    const ImVec2 min(at.x, at.y - side * 0.5f);
    if (folder) {
        const ImU32 fill = ImGui::GetColorU32(to_vec4(palette::accent));
        draw->AddRectFilled(ImVec2(min.x, min.y + dp(1)), ImVec2(min.x + side * 0.5f, min.y + dp(4)),
                            fill, dp(1));
        draw->AddRectFilled(ImVec2(min.x, min.y + dp(3)), ImVec2(min.x + side, min.y + side - dp(1)),
                            fill, dp(2));
    } else {
        const ImU32 line = ImGui::GetColorU32(to_vec4(palette::muted));
        draw->AddRect(ImVec2(min.x + dp(2), min.y), ImVec2(min.x + side - dp(2), min.y + side), line,
                      dp(2));
    }
}

std::string figure_text(const AppState& state, const BrowserRow& row, bool packed) {
    const Browser& browser = state.browser;
    const bool folder = browser.row_is_folder(row);
    if (folder && !row.folder) return "—";  // a directory entry found by the filter
    // TAR.GZ compresses the whole stream: no member has a packed size of its own.
    if (packed && is_gzip_tar(*state.archive)) return "—";
    return format_size(packed ? browser.row_packed(row) : browser.row_size(row));
}

// The tooltip of a name: the whole path, and for text written right to left, that it
// is shown in stored order.
std::string name_tooltip(const Browser& browser, const BrowserRow& row) {
    std::string tip = browser.row_path(row);
    if (has_right_to_left(tip))
        tip += "\nShown in stored order: right-to-left text is not reordered.";
    return tip;
}

// One row. Returns true when it was double-clicked.
bool draw_entry_row(AppState& state, std::size_t index, float list_width, bool list_focused) {
    Browser& browser = state.browser;
    const BrowserRow row = browser.row(index);
    const Columns columns(list_width);
    const float pitch = dp(kEntryRowHeight);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const std::string_view name = browser.row_name(row);

    ImGui::PushID(static_cast<int>(index));
    // The list moves its own focus with the arrows; the toolkit's navigation between
    // controls passes it by instead of stopping at every row.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    ImGui::InvisibleButton("##row", ImVec2(list_width, pitch));
    ImGui::PopItemFlag();
    ImGui::PopID();
    record_control(std::string(name));
    const bool hovered = ImGui::IsItemHovered();
    const ImGuiIO& io = ImGui::GetIO();
    bool activated = false;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        browser.click(index, io.KeyCtrl, io.KeyShift);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) activated = true;
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
        if (!browser.picked(index)) browser.click(index, false, false);
        ImGui::OpenPopup("##row_menu");
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 bottom_right(top.x + list_width, top.y + pitch);
    if (browser.picked(index))
        draw->AddRectFilled(top, bottom_right, ImGui::GetColorU32(to_vec4(palette::selection)),
                            dp(4));
    else if (hovered)
        draw->AddRectFilled(top, bottom_right, ImGui::GetColorU32(to_vec4(palette::control)),
                            dp(4));
    if (list_focused && browser.focus() == index)
        draw->AddRect(top, bottom_right, ImGui::GetColorU32(to_vec4(palette::accent)), dp(4), 0,
                      dp(1.5f));

    const bool folder = browser.row_is_folder(row);
    draw_row_icon(ImVec2(top.x + columns.left, top.y + pitch * 0.5f), folder);
    ImGui::SetCursorScreenPos(ImVec2(top.x + columns.left + columns.icon, top.y));
    middle_cut_cell(name, columns.name - dp(6), pitch, palette::ink, name_tooltip(browser, row));
    ImGui::SameLine(0, dp(6));
    text_cell(figure_text(state, row, false), columns.size, pitch, palette::ink, true);
    ImGui::SameLine(0, 0);
    text_cell(figure_text(state, row, true), columns.packed, pitch, palette::ink, true);
    ImGui::SameLine(0, 0);
    text_cell(modified_text(browser.row_modified(row)), columns.modified, pitch, palette::muted,
              true);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + pitch));
    ImGui::Dummy(ImVec2(0, 0));
    return activated;
}

// The menu of a right-clicked row, acting on the picked rows.
void draw_row_menu(AppState& state, Toolkit& toolkit) {
    // The list packs its rows without gaps; the menu has the usual room around items.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, dp(10, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, dp(8, 8));
    const bool open = ImGui::BeginPopup("##row_menu");
    ImGui::PopStyleVar(2);
    if (!open) return;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, dp(8, 8));
    Browser& browser = state.browser;
    const std::optional<std::size_t> focus = browser.focus();
    const bool one = browser.picked_count() == 1 && focus;
    if (ImGui::MenuItem("Open", nullptr, false, one && !state.busy)) activate_row(state, *focus, toolkit);
    record_control("Open", one && !state.busy);
    if (ImGui::MenuItem("Extract…", nullptr, false, !state.busy && !state.reclaim_mode))
        extract_chosen_to_folder(state, toolkit);
    record_control("Extract…", !state.busy && !state.reclaim_mode);
    if (ImGui::MenuItem("Copy path", nullptr, false, one)) {
        const std::string path = browser.row_path(browser.row(*focus));
        ImGui::SetClipboardText(path.c_str());
    }
    record_control("Copy path", one);
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

// Arrows, Page Up/Down, Home/End move the focus (Shift extends the pick), Enter opens,
// Backspace goes up a folder, Ctrl+A picks every row.
void handle_list_keys(AppState& state, Toolkit& toolkit, float page_rows) {
    Browser& browser = state.browser;
    if (ImGui::GetIO().WantTextInput) return;
    const long page = std::max(1L, static_cast<long>(page_rows) - 1);
    const long count = static_cast<long>(browser.row_count());
    for (const KeyPress& key : state.keys_this_frame) {
        if (key.alt || key.super) continue;
        switch (key.key) {
            case Key::Down: browser.move_focus(1, key.shift); break;
            case Key::Up: browser.move_focus(-1, key.shift); break;
            case Key::PageDown: browser.move_focus(page, key.shift); break;
            case Key::PageUp: browser.move_focus(-page, key.shift); break;
            case Key::Home: browser.move_focus(-count, key.shift); break;
            case Key::End: browser.move_focus(count, key.shift); break;
            case Key::A:
                if (key.ctrl) browser.pick_all();
                break;
            case Key::Backspace: browser.up(); break;
            case Key::Enter:
                if (!key.repeat && browser.focus()) activate_row(state, *browser.focus(), toolkit);
                break;
            default: break;
        }
    }
}

// Only the rows in view are built: every row is one pitch tall, so the clipper knows
// where each one starts without measuring any.
void draw_entry_list(AppState& state, Toolkit& toolkit, float list_width, float max_height) {
    Browser& browser = state.browser;
    const std::size_t count = std::min<std::size_t>(browser.row_count(), INT_MAX);
    const float pitch = dp(kEntryRowHeight);
    if (count == 0) {
        text_cell(browser.filtering() ? "No entry matches the filter." : "This folder is empty.",
                  list_width, pitch, palette::muted, false);
        return;
    }
    const float content = static_cast<float>(count) * pitch;
    const bool scrolls = content > max_height;
    const float height = std::min(content, max_height);
    // A scroll bar sits in the card's margin, so the columns keep their widths.
    const float width = list_width + (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    if (ImGui::BeginChild("##entries", ImVec2(width, height), false)) {
        // A click in the list gives it the keyboard focus, as Tab does.
        state.tab_stops.drawn.emplace_back(kListStop);
        if (ImGui::IsWindowHovered() && (ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                                         ImGui::IsMouseClicked(ImGuiMouseButton_Right))) {
            state.tab_stops.focused = std::string(kListStop);
            state.tab_stops.from_keyboard = false;
        }
        if (has_tab_focus(state, kListStop) && state.tab_stops.arrived) ImGui::SetWindowFocus();
        const bool no_stop = state.tab_stops.focused.empty();
        const bool focused = has_tab_focus(state, kListStop) || (no_stop && ImGui::IsWindowFocused());
        const std::optional<std::size_t> focus_before = browser.focus();
        // The list has the keyboard while it or the page is focused and no field or
        // other control takes the keys (the how-it-works window and menus keep theirs).
        const bool page_focused = no_stop &&
                                  ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                                  !ImGui::IsAnyItemActive() &&
                                  !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
        if (focused || page_focused) handle_list_keys(state, toolkit, height / pitch);
        // Tab reached the list before any row has the focus: the ring goes round it all.
        if (has_tab_focus(state, kListStop) && state.tab_stops.from_keyboard && !browser.focus()) {
            const ImVec2 at = ImGui::GetWindowPos();
            const ImVec2 size = ImGui::GetWindowSize();
            ImGui::PushClipRect(ImVec2(at.x - dp(4), at.y - dp(4)),
                                ImVec2(at.x + size.x + dp(4), at.y + size.y + dp(4)), false);
            draw_focus_ring(at.x + dp(2), at.y + dp(2), at.x + list_width - dp(2),
                            at.y + size.y - dp(2));
            ImGui::PopClipRect();
        }
        // The keyboard's row stays in view.
        if (browser.focus() && browser.focus() != focus_before) {
            const float y = static_cast<float>(*browser.focus()) * pitch;
            if (y < ImGui::GetScrollY()) ImGui::SetScrollY(y);
            if (y + pitch > ImGui::GetScrollY() + height) ImGui::SetScrollY(y + pitch - height);
        }
        std::optional<std::size_t> activated;
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(std::min<std::size_t>(browser.row_count(), INT_MAX)), pitch);
        while (clipper.Step())
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
                if (draw_entry_row(state, static_cast<std::size_t>(row), list_width, focused))
                    activated = static_cast<std::size_t>(row);
        clipper.End();
        draw_row_menu(state, toolkit);
        if (activated) activate_row(state, *activated, toolkit);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void draw_contents_list(AppState& state, Toolkit& toolkit, const ArchiveSummary& summary) {
    const std::string path = engine::path_text(summary.path);
    // The Files figure counts what a running reclaim has taken out of the list.
    update_entry_filter(state);
    draw_title_row(summary);
    truncated_text(parent_text(path), ImGui::GetContentRegionAvail().x, palette::muted, path);
    gap(6);
    draw_figures(state, summary);
    gap(8);
    separator_line();
    const float list_width = ImGui::GetContentRegionAvail().x;
    if (const std::string note = empty_archive_note(state); !note.empty()) {
        wrapped_text(note, palette::muted);
        return;
    }
    before_field_stop(state, kFilterStop);
    text_field("##filter", state.filter, "Filter files…", list_width, 10, 8);
    tab_stop(state, kFilterStop, true, true);
    update_entry_filter(state);
    gap(2);
    draw_breadcrumb(state, list_width);
    draw_column_header(state.browser, list_width);
    separator_line(2);
    // The list takes what the card has left above the filter note: at least one row,
    // and where even that does not fit, the card's contents scroll.
    const float below = dp(metrics::item_spacing + 8 + metrics::item_spacing) + line_height();
    draw_entry_list(state, toolkit, list_width,
                    std::max(ImGui::GetContentRegionAvail().y - below, dp(kEntryRowHeight)));
    gap(8);
    text(filter_note(state.filter, state.browser.row_count(), state.browser.picked_count(),
                     state.reclaim_mode),
         palette::muted);
}

void draw_contents_card(AppState& state, Toolkit& toolkit, float column_height) {
    const ArchiveSummary& summary = *state.archive;
    const float min_width =
        std::max(ImGui::GetContentRegionAvail().x - 2 * dp(18) - dp(2), dp(300));
    // The card fills the column; its contents scroll as a whole where the column is
    // too short for them (a small window with a banner and a job card).
    const float contents_height = std::max(column_height - dp(38), dp(1));
    card_frame(
        [&] {
            constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground;
            const ImVec2 size(min_width + ImGui::GetStyle().ScrollbarSize, contents_height);
            if (ImGui::BeginChild("##contents", size, false, flags))
                column(min_width, contents_height,
                       [&] { draw_contents_list(state, toolkit, summary); });
            ImGui::EndChild();
        },
        ImVec2(min_width, contents_height));
}

// ---- Extraction setup ----------------------------------------------------------------------

// A control drawn and then its Tab stop recorded, both every frame: either may act on it.
bool pressed(bool clicked, bool by_key) {
    return clicked || by_key;
}

void draw_mode_choices(AppState& state) {
    const ArchiveSummary& summary = *state.archive;
    const bool keep = keep_choice_enabled(state);
    ImGui::BeginDisabled(!keep);
    // The control first, then its Tab stop, which takes the item drawn last.
    const bool keep_clicked = choice("Keep archive", !state.reclaim_mode);
    if (pressed(keep_clicked, tab_stop(state, "keep", keep && !state.busy)))
        state.reclaim_mode = false;
    ImGui::EndDisabled();
    wrapped_text("Write files directly. Leave the source intact.", palette::muted);
    gap(4);
    const bool reclaim = reclaim_choice_enabled(state);
    ImGui::BeginDisabled(!reclaim);
    const bool reclaim_clicked = choice("Reclaim space", state.reclaim_mode);
    if (pressed(reclaim_clicked, tab_stop(state, "reclaim", reclaim && !state.busy)))
        state.reclaim_mode = true;
    ImGui::EndDisabled();
    wrapped_text(reclaim_choice_note(summary), palette::muted);
    if (state.reclaim_mode) {
        gap(4);
        checkbox("I understand the ZIP will be changed.", state.reclaim_confirmed);
        if (tab_stop(state, "confirm", !state.busy)) state.reclaim_confirmed = !state.reclaim_confirmed;
        wrapped_text(reclaim_warning(summary), palette::warning);
    }
}

void draw_destination_row(AppState& state, Toolkit& toolkit) {
    Row row(metrics::secondary_button_height);
    row.next(line_height() + dp(16));
    before_field_stop(state, "destination");
    path_field("##destination", state.destination, dp(kDestinationWidth), 8, 8);
    tab_stop(state, "destination", !state.busy, true);
    row.next(dp(metrics::secondary_button_height));
    const bool browse_clicked = secondary_button("…");
    if (pressed(browse_clicked, tab_stop(state, "browse", !state.busy)))
        browse_destination(state, toolkit);
    hover_text("Browse destination folder");
    row.end();
}

// Everything above the buttons: title, destination, modes and notes.
void draw_setup_notes(AppState& state, Toolkit& toolkit) {
    const ArchiveSummary& summary = *state.archive;
    strong("Extraction setup", text_size::card_title);
    text("Destination folder", palette::muted);

    ImGui::BeginDisabled(state.busy);
    draw_destination_row(state, toolkit);
    gap(6);
    draw_mode_choices(state);
    ImGui::EndDisabled();

    gap(8);
    separator_line();
    text("Largest file: " + format_size(summary.largest_entry), palette::muted);
    if (const auto& line = cached_free_space_line(state, system_volume_queries()))
        text(*line, palette::muted);
    wrapped_text(mode_footnote(state), palette::muted);
}

// The buttons sit whole at the bottom of the column; the notes above take the rest
// and scroll when it is too short for them, with at least the minimum gap between.
void draw_setup_column(AppState& state, Toolkit& toolkit, float column_height) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float spacing = dp(metrics::item_spacing);
    const float buttons = dp(metrics::primary_button_height) + spacing + dp(kTestButtonHeight);
    const float notes_height =
        std::max(column_height - buttons - spacing - dp(8) - spacing, dp(1));
    // The scroll bar, when there is one, sits in the page's margin beside the column.
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground;
    if (ImGui::BeginChild("##setup", ImVec2(width + ImGui::GetStyle().ScrollbarSize, notes_height),
                          false, flags))
        column(width, notes_height, [&] { draw_setup_notes(state, toolkit); });
    ImGui::EndChild();

    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + std::max(column_height - buttons, 0.0f)));
    const std::string label(extract_button_label(state));
    const bool extract = extract_button_enabled(state);
    const bool extract_clicked = primary_button(label.c_str(), extract, width);
    if (pressed(extract_clicked, tab_stop(state, "extract", extract)))
        click_extract(state, toolkit.context());
    if (abandon_button_shown(state)) {
        ImGui::BeginDisabled(!abandon_button_enabled(state));
        if (sized_button("Abandon recovery…", ImVec2(width, dp(kTestButtonHeight))))
            click_abandon(state);
        ImGui::EndDisabled();
        return;
    }
    ImGui::BeginDisabled(!test_button_enabled(state));
    const bool test_clicked = sized_button("Test archive integrity", ImVec2(width, dp(kTestButtonHeight)));
    if (pressed(test_clicked, tab_stop(state, "test", test_button_enabled(state))))
        click_test(state, toolkit.context());
    ImGui::EndDisabled();
}

// The contents card and, while a job is shown, the job card under it; the setup column
// beside them keeps the whole height.
void draw_archive_view(AppState& state, Toolkit& toolkit) {
    begin_tab_stops(state);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float left_width = std::max(avail.x - dp(kSetupReserve), dp(kMinContentsWidth));
    const bool job_card = job_panel_visible(state);
    const float card = job_card ? job_card_height_for(state.job_kind) + dp(kColumnGap) : 0.0f;
    const float contents_height = std::max(avail.y - card, dp(40));
    column(left_width, avail.y, [&] {
        draw_contents_card(state, toolkit, contents_height);
        if (job_card) {
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dp(kColumnGap) -
                                 dp(metrics::item_spacing));
            draw_job_card_here(state, toolkit);
        }
    });
    ImGui::SameLine(0, dp(kColumnGap));
    column(dp(kSetupWidth), avail.y, [&] { draw_setup_column(state, toolkit, avail.y); });
}

}  // namespace

void draw_extract_page(AppState& state, Toolkit& toolkit) {
    draw_header(state, toolkit);
    if (state.archive)
        draw_archive_view(state, toolkit);
    else
        draw_drop_zone(state, toolkit);
}

}  // namespace quarn::app
