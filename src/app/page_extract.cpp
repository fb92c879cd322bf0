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
// The two buttons at the bottom of the setup column with the gaps between them.
constexpr float kSetupButtonsHeight = 96;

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
    if (ImGui::Button("Open archive", ImVec2(width, dp(kOpenButtonHeight))))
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

void draw_drop_zone(AppState& state, Toolkit& toolkit) {
    const float height = to_points(ImGui::GetContentRegionAvail().y);
    card_frame(
        [&] {
            gap(round_to_32nd(std::max(0.28f * height, 30.0f)));
            centre_next(dp(64));
            brand_glyph(64);
            gap(16);
            centred_text("A little less archive. A lot more room.", palette::bright,
                         text_size::empty_state);
            centred_text("Drop a ZIP or TAR here to get started.", palette::muted);
            gap(8);
            centre_next(dp(190));
            if (primary_button("Choose an archive", !state.busy, dp(190)))
                open_archive_from_dialog(state, toolkit);
            gap(round_to_32nd(std::max(0.24f * height, 20.0f)));
            centred_text("No temporary extraction copy. Reclaim mode for compatible ZIP files.",
                         palette::muted);
        },
        ImVec2(0, dp(std::max(height - 38, 200.0f))));
}

// ---- Contents card -------------------------------------------------------------------------

void draw_title_row(const ArchiveSummary& summary) {
    const std::string path = engine::path_text(summary.path);
    const float format_width = text_extent(summary.format).x;
    Row row(text_size::card_title);
    row.next(line_height(text_size::card_title));
    truncated_text(summary.display_name,
                   ImGui::GetContentRegionAvail().x - format_width - dp(metrics::item_spacing),
                   palette::bright, path, text_size::card_title);
    row.next_ending_at(content_right(), format_width, line_height());
    text(summary.format, palette::accent);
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

void draw_contents_card(AppState& state, float column_height) {
    const ArchiveSummary& summary = *state.archive;
    const float height = to_points(column_height);
    const float min_width =
        std::max(ImGui::GetContentRegionAvail().x - 2 * dp(18) - dp(2), dp(300));
    card_frame(
        [&] {
            const float top = ImGui::GetCursorPosY();
            const std::string path = engine::path_text(summary.path);
            draw_title_row(summary);
            truncated_text(parent_text(path), ImGui::GetContentRegionAvail().x, palette::muted,
                           path);
            gap(6);
            draw_figures(state, summary);
            gap(8);
            separator_line();
            const float list_width = ImGui::GetContentRegionAvail().x;
            text_field("##filter", state.filter, "Filter files…", list_width, 10, 8);
            update_entry_filter(state);
            gap(5);
            draw_column_header(list_width);
            separator_line();
            const float used = ImGui::GetCursorPosY() - top - dp(metrics::item_spacing);
            draw_entry_list(state, list_width, std::max(column_height - dp(78) - used, dp(50)));
            gap(8);
            text(filter_note(state.filter, state.entry_filter.count()), palette::muted);
        },
        ImVec2(min_width, dp(std::max(height - 38, 200.0f))));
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
    text_field("##destination", state.destination, "", dp(kDestinationWidth), 8, 8);
    row.next(dp(metrics::secondary_button_height));
    if (secondary_button("…")) browse_destination(state, toolkit);
    hover_text("Browse destination folder");
    row.end();
}

void draw_setup_column(AppState& state, Toolkit& toolkit, float column_height) {
    const ArchiveSummary& summary = *state.archive;
    const float top = ImGui::GetCursorPosY();
    const float width = ImGui::GetContentRegionAvail().x;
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
    if (const auto line = free_space_line(state.destination, system_volume_queries()))
        text(*line, palette::muted);
    wrapped_text(mode_footnote(state), palette::muted);

    const float used = ImGui::GetCursorPosY() - top - dp(metrics::item_spacing);
    gap(round_to_32nd(std::max(to_points(column_height - used) - kSetupButtonsHeight, 8.0f)));
    const std::string label(extract_button_label(state));
    if (primary_button(label.c_str(), extract_button_enabled(state), width))
        click_extract(state, toolkit.context());
    ImGui::BeginDisabled(!test_button_enabled(state));
    if (ImGui::Button("Test archive integrity", ImVec2(width, dp(kTestButtonHeight))))
        click_test(state, toolkit.context());
    ImGui::EndDisabled();
}

void draw_archive_view(AppState& state, Toolkit& toolkit) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float left_width = std::max(avail.x - dp(kSetupReserve), dp(kMinContentsWidth));
    column(left_width, avail.y, [&] { draw_contents_card(state, avail.y); });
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
