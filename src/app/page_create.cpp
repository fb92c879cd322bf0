// The Create archive page: the sources to pack, the output ZIP and "Create ZIP".
//
// Sections: sizes; add row; source card; output row; the page.
#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/page_rules.hpp"
#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {
namespace {

// ---- Sizes (points) -------------------------------------------------------------------------

// What the page keeps below the source card: the count line and the output row.
constexpr float kBelowCard = 110;
// Never more than fits: a taller minimum would push the output row out of the window.
constexpr float kMinCardHeight = 40;
constexpr float kNameCellWidth = 250;
constexpr float kSourceRowHeight = 34;
// The output row's buttons with their gaps.
constexpr float kOutputButtons = 224;
constexpr float kCreateButtonWidth = 120;

float to_points(float pixels) {
    return pixels / dp(1);
}

// ---- Add row -------------------------------------------------------------------------------

void draw_add_row(AppState& state, Toolkit& toolkit) {
    const float height = dp(metrics::secondary_button_height);
    Row row(metrics::secondary_button_height);
    row.next(height);
    if (secondary_button("Add files")) add_files_from_dialog(state, toolkit);
    row.next(height);
    if (secondary_button("Add folder")) add_folder_from_dialog(state, toolkit);
    row.next_ending_at(content_right(), button_width("Clear list"), height);
    if (secondary_button("Clear list")) state.create_sources.clear();
    row.end();
}

// ---- Source card ---------------------------------------------------------------------------

// One source: its name, its folder and, at the right edge, "Remove". True when removed.
bool draw_source_row(const std::string& source, std::size_t index, bool busy) {
    const std::string remove = "Remove##" + std::to_string(index);
    const float remove_width = button_width("Remove");
    const float right = content_right();
    Row row(kSourceRowHeight);
    row.next(dp(kSourceRowHeight));
    text_cell(final_component(source), dp(kNameCellWidth), dp(kSourceRowHeight), palette::ink,
              true, source);
    row.next(line_height());
    truncated_text(parent_text(source),
                   std::max(ImGui::GetContentRegionAvail().x - remove_width -
                                dp(metrics::item_spacing),
                            0.0f),
                   palette::muted, source);
    row.next_ending_at(right, remove_width, dp(metrics::interact_height));
    ImGui::BeginDisabled(busy);
    const bool removed = standard_button(remove.c_str());
    ImGui::EndDisabled();
    row.end();
    separator_line();
    return removed && !busy;
}

// The hint of an empty list; its gap and glyph give way where the card is short.
void draw_empty_sources(float card_height) {
    const float room = card_height - 36 - 12 - 2 * metrics::item_spacing -
                       to_points(line_height());
    const float top_gap = std::min(round_to_32nd(0.25f * card_height), std::max(room - 40, 0.0f));
    gap(top_gap);
    if (room - top_gap >= 40) {
        centre_next(dp(40));
        brand_glyph(40);
    }
    gap(12);
    constexpr std::string_view hint = "Add files or folders. You can drop them here, too.";
    centre_next(text_extent(hint).x);
    text(hint, palette::muted);
}

void draw_source_card(AppState& state) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The card never reaches into the count line and output row below it.
    const float height = std::max(to_points(avail.y) - kBelowCard, kMinCardHeight);
    card_frame(
        [&] {
            if (state.create_sources.empty()) {
                draw_empty_sources(height);
                return;
            }
            const ImVec2 size(ImGui::GetContentRegionAvail().x, dp(std::max(height - 50, 1.0f)));
            std::optional<std::size_t> removed;
            if (ImGui::BeginChild("##sources", size, false)) {
                for (std::size_t i = 0; i < state.create_sources.size(); ++i)
                    if (draw_source_row(state.create_sources[i], i, state.busy)) removed = i;
            }
            ImGui::EndChild();
            if (removed)
                state.create_sources.erase(state.create_sources.begin() +
                                           static_cast<std::ptrdiff_t>(*removed));
        },
        ImVec2(avail.x - 2 * dp(18) - dp(2), dp(height - 36)));
}

// ---- Output row ----------------------------------------------------------------------------

void draw_output_row(AppState& state, Toolkit& toolkit) {
    const float field_width =
        std::max(ImGui::GetContentRegionAvail().x - dp(kOutputButtons), dp(100));
    Row row(metrics::primary_button_height);
    row.next(line_height() + dp(20));
    text_field("##output", state.create_output, "Save ZIP as…", field_width, 10, 10);
    row.next(dp(metrics::secondary_button_height));
    if (secondary_button("Browse")) browse_output(state, toolkit);
    row.next(dp(metrics::primary_button_height));
    if (primary_button("Create ZIP", create_button_enabled(state), dp(kCreateButtonWidth)))
        click_create(state, toolkit.context());
    row.end();
}

}  // namespace

void draw_create_page(AppState& state, Toolkit& toolkit) {
    text("Pack something good.", palette::ink, text_size::heading);
    text("Create a standard ZIP you can open anywhere. Files are compressed directly into it.",
         palette::muted);
    gap(12);
    ImGui::BeginDisabled(state.busy);
    draw_add_row(state, toolkit);
    ImGui::EndDisabled();
    gap(8);
    draw_source_card(state);
    text(source_count_line(state.create_sources.size()), palette::muted);
    ImGui::BeginDisabled(state.busy);
    draw_output_row(state, toolkit);
    ImGui::EndDisabled();
}

}  // namespace quarn::app
