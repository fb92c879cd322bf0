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

#include "app/page_rules.hpp"
#include "app/pages.hpp"
#include "app/regions.hpp"
#include "app/widgets.hpp"

namespace quarn::app {
namespace {

// ---- Shared sizes (points) ---------------------------------------------------------------

constexpr float kHeaderGap = 18;
constexpr float kOpenButtonWidth = 125;
constexpr float kOpenButtonHeight = 38;
constexpr float kSetupWidth = 307;
constexpr float kColumnGap = 10;
// The left column gets what the setup column and the gap leave, but never less than this.
constexpr float kSetupReserve = 337;
constexpr float kMinContentsWidth = 400;
constexpr float kSizeColumn = 84;  // S: each of the two size columns
constexpr float kHeaderRowHeight = 20;
constexpr float kEntryRowHeight = 34;
constexpr float kEntryCellHeight = 28;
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
    const float format_width = text_extent(engine::format_name(summary.format)).x;
    Row row(text_size::card_title);
    row.next(line_height(text_size::card_title));
    truncated_text(summary.display_name,
                   ImGui::GetContentRegionAvail().x - format_width - dp(metrics::item_spacing),
                   palette::bright, path, text_size::card_title);
    row.next_ending_at(content_right(), format_width, line_height());
    text(engine::format_name(summary.format), palette::accent);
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
        {"Files", fmt::format("{}", summary.file_count)},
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

float name_cell_width(float list_width) {
    return list_width - 2 * dp(kSizeColumn) - dp(20);
}

void draw_column_header(float list_width) {
    const float size_column = dp(kSizeColumn);
    const float line = line_height();
    Row row(kHeaderRowHeight);
    row.next(line);
    text_cell("Name", std::max(name_cell_width(list_width), 0.0f), line, palette::muted, false);
    row.next(line);
    text_cell("Size", size_column, line, palette::muted, true);
    row.next(line);
    text("Packed", palette::muted);
    row.end();
}

// ---- Entry list ----------------------------------------------------------------------------

std::string size_text(const engine::ArchiveEntry& entry, std::uint64_t bytes) {
    return entry.is_dir ? std::string("—") : format_size(bytes);
}

void draw_entry_row(const engine::ArchiveEntry& entry, float list_width) {
    const float size_column = dp(kSizeColumn);
    const float cell = dp(kEntryCellHeight);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    Row row(kEntryRowHeight);
    row.next(cell);
    text_cell(entry.name, std::max(name_cell_width(list_width), dp(100)), cell, palette::ink, false,
              entry.name);
    row.next(cell);
    text_cell(size_text(entry, entry.size), size_column, cell, palette::ink, true);
    row.next(cell);
    text_cell(size_text(entry, entry.compressed_size), size_column, cell, palette::ink, true);
    row.end();
    // The rule under the row, in the middle of the gap to the next one.
    const float y = std::floor(top.y + dp(kEntryRowHeight + metrics::item_spacing * 0.5f));
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(top.x, y),
                                              ImVec2(top.x + list_width, y + dp(1)),
                                              ImGui::GetColorU32(to_vec4(palette::control)));
}

// Only the rows in view are built: every row is one pitch (row and gap) tall, so the
// clipper knows where each one starts without measuring any.
void draw_entry_list(const AppState& state, float list_width, float max_height) {
    const std::size_t count = std::min<std::size_t>(state.entry_filter.count(), INT_MAX);
    const float spacing = dp(metrics::item_spacing);
    const float pitch = dp(kEntryRowHeight) + spacing;
    if (count == 0) {
        ImGui::Dummy(ImVec2(list_width, 0));
        return;
    }
    const float content = static_cast<float>(count) * pitch - spacing;
    const bool scrolls = content > max_height;
    // A scroll bar sits in the card's margin, so the columns keep their widths.
    const float width = list_width + (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    if (ImGui::BeginChild("##entries", ImVec2(width, std::min(content, max_height)), false)) {
        const std::vector<engine::ArchiveEntry>& entries = state.archive->entries;
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(count), pitch);
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                const std::size_t index = state.entry_filter.entry(static_cast<std::size_t>(row));
                draw_entry_row(entries[index], list_width);
            }
        }
        clipper.End();
    }
    ImGui::EndChild();
}

void draw_contents_list(AppState& state, const ArchiveSummary& summary) {
    const std::string path = engine::path_text(summary.path);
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
    text_field("##filter", state.filter, "Filter files…", list_width, 10, 8);
    update_entry_filter(state);
    gap(5);
    draw_column_header(list_width);
    separator_line();
    // The list takes what the card has left above the filter note: at least one row,
    // and where even that does not fit, the card's contents scroll.
    const float below = dp(metrics::item_spacing + 8 + metrics::item_spacing) + line_height();
    const float pitch = dp(kEntryRowHeight + metrics::item_spacing);
    draw_entry_list(state, list_width,
                    std::max(ImGui::GetContentRegionAvail().y - below, pitch));
    gap(8);
    text(filter_note(state.filter, state.entry_filter.count()), palette::muted);
}

void draw_contents_card(AppState& state, float column_height) {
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
                       [&] { draw_contents_list(state, summary); });
            ImGui::EndChild();
        },
        ImVec2(min_width, contents_height));
}

// ---- Extraction setup ----------------------------------------------------------------------

void draw_mode_choices(AppState& state) {
    const ArchiveSummary& summary = *state.archive;
    ImGui::BeginDisabled(!keep_choice_enabled(state));
    if (choice("Keep archive", !state.reclaim_mode)) state.reclaim_mode = false;
    ImGui::EndDisabled();
    wrapped_text("Write files directly. Leave the source intact.", palette::muted);
    gap(4);
    ImGui::BeginDisabled(!reclaim_choice_enabled(state));
    if (choice("Reclaim space", state.reclaim_mode)) state.reclaim_mode = true;
    ImGui::EndDisabled();
    wrapped_text(reclaim_choice_note(summary), palette::muted);
    if (state.reclaim_mode) {
        gap(4);
        checkbox("I understand the ZIP will be changed.", state.reclaim_confirmed);
        wrapped_text(reclaim_warning(summary), palette::warning);
    }
}

void draw_destination_row(AppState& state, Toolkit& toolkit) {
    Row row(metrics::secondary_button_height);
    row.next(line_height() + dp(16));
    path_field("##destination", state.destination, dp(kDestinationWidth), 8, 8);
    row.next(dp(metrics::secondary_button_height));
    if (secondary_button("…")) browse_destination(state, toolkit);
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
    if (primary_button(label.c_str(), extract_button_enabled(state), width))
        click_extract(state, toolkit.context());
    ImGui::BeginDisabled(!test_button_enabled(state));
    if (sized_button("Test archive integrity", ImVec2(width, dp(kTestButtonHeight))))
        click_test(state, toolkit.context());
    ImGui::EndDisabled();
}

// The contents card and, while a job is shown, the job card under it; the setup column
// beside them keeps the whole height.
void draw_archive_view(AppState& state, Toolkit& toolkit) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float left_width = std::max(avail.x - dp(kSetupReserve), dp(kMinContentsWidth));
    const bool job_card = job_panel_visible(state);
    const float card = job_card ? job_card_height_for(state.job_kind) + dp(kColumnGap) : 0.0f;
    const float contents_height = std::max(avail.y - card, dp(40));
    column(left_width, avail.y, [&] {
        draw_contents_card(state, contents_height);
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
