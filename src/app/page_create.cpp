// The Create archive page: the sources to pack, the output ZIP and "Create ZIP".
//
// Sections: sizes; add row; source card; output row; the page.
#include <algorithm>

#include <imgui.h>

#include "app/page_rules.hpp"
#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {
namespace {

// ---- Sizes (points) -------------------------------------------------------------------------

// What the page keeps below the source card: the count line and the output row.
constexpr float kBelowCard = 110;
constexpr float kMinCardHeight = 100;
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

void draw_source_row(const std::string& source) {
    Row row(kSourceRowHeight);
    row.next(dp(kSourceRowHeight));
    text_cell(final_component(source), dp(kNameCellWidth), dp(kSourceRowHeight), palette::ink,
              true);
    row.next(line_height());
    truncated_text(parent_text(source), ImGui::GetContentRegionAvail().x, palette::muted, {});
    row.end();
    separator_line();
}

void draw_empty_sources(float card_height) {
    gap(round_to_32nd(0.25f * card_height));
    centre_next(dp(40));
    brand_glyph(40);
    gap(12);
    constexpr std::string_view hint = "Add files or folders. You can drop them here, too.";
    centre_next(text_extent(hint).x);
    text(hint, palette::muted);
}

void draw_source_card(const AppState& state) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float height = std::max(to_points(avail.y) - kBelowCard, kMinCardHeight);
    card_frame(
        [&] {
            if (state.create_sources.empty()) {
                draw_empty_sources(height);
                return;
            }
            const ImVec2 size(ImGui::GetContentRegionAvail().x, dp(height - 50));
            if (ImGui::BeginChild("##sources", size, false)) {
                for (const std::string& source : state.create_sources)
                    draw_source_row(source);
            }
            ImGui::EndChild();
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
