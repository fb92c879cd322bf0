// The Activity page: the jobs finished during this run, newest first, as a striped grid.
#include <algorithm>
#include <array>

#include <imgui.h>

#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {
namespace {

// Grid sizes, in points.
constexpr float kMinColumnWidth = 120;
constexpr float kMinRowHeight = 34;
constexpr float kColumnGap = 22;
constexpr float kRowGap = 16;

// Undoes dp(), for sizes that are computed in points and scaled again later.
float to_points(float pixels) {
    return pixels / dp(1);
}

// The views borrow the entry's text, so they're valid only while the entry stays unchanged. The
// order must match the headers and the archive column's index 2 below.
std::array<std::string_view, 4> cells(const ActivityEntry& entry) {
    return {entry.time, entry.action, entry.archive, entry.result};
}

// The header row is row 0; every odd row lies on `control`, reaching half a row gap
// above and below so that the stripes read as bands.
void draw_activity_grid(const std::vector<ActivityEntry>& activity, float card_width) {
    constexpr std::array<std::string_view, 4> headers = {"Time", "Action", "Archive", "Result"};
    std::array<float, 4> widths{};
    for (std::size_t c = 0; c < widths.size(); ++c) {
        // Each column fits its header and its widest cell, and is never narrower than the minimum.
        widths[c] = std::max(dp(kMinColumnWidth), text_extent(headers[c]).x);
        for (const ActivityEntry& entry : activity)
            widths[c] = std::max(widths[c], text_extent(cells(entry)[c]).x);
    }
    const float column_gap = dp(kColumnGap);
    const float row_gap = dp(kRowGap);
    const float row_height = std::max(dp(kMinRowHeight), line_height());
    float grid_width = column_gap * static_cast<float>(widths.size() - 1);
    for (const float w : widths)
        grid_width += w;
    // The grid spans the card: the archive column takes the width left over.
    if (grid_width < card_width) {
        // For example, four columns of 120 and three gaps of 22 make 546; in a card 800 wide the
        // archive column grows by 254 to 374.
        widths[2] += card_width - grid_width;
        grid_width = card_width;
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const std::size_t rows = activity.size() + 1;
    for (std::size_t r = 0; r < rows; ++r) {
        // With rows of 34 and gaps of 16 the tops lie 50 apart. Row 1 starts at 50 and its stripe
        // runs from 42 to 92, exactly where the band of row 2 begins.
        const float top = origin.y + static_cast<float>(r) * (row_height + row_gap);
        if (r % 2 == 1) {
            // Drawn before the row's text, since the draw list paints in order and the stripe
            // would otherwise cover it.
            draw->AddRectFilled(
                ImVec2(origin.x - dp(2), top - row_gap * 0.5f),
                ImVec2(origin.x + grid_width + dp(2), top + row_height + row_gap * 0.5f),
                ImGui::GetColorU32(to_vec4(palette::control)), dp(2));
        }
        const std::array<std::string_view, 4> row = r == 0 ? headers : cells(activity[r - 1]);
        float left = origin.x;
        for (std::size_t c = 0; c < row.size(); ++c) {
            ImGui::SetCursorScreenPos(ImVec2(left, top + (row_height - line_height()) * 0.5f));
            text(row[c], r == 0 ? palette::muted : palette::ink);
            left += widths[c] + column_gap;
        }
    }
    // The cells were placed by absolute positions. Going back to the origin and submitting one
    // Dummy of the full size gives the child its content height to scroll over: three entries and
    // the header take 4 * 34 + 3 * 16 = 184.
    ImGui::SetCursorScreenPos(origin);
    const float rows_f = static_cast<float>(rows);
    ImGui::Dummy(ImVec2(grid_width, rows_f * row_height + (rows_f - 1) * row_gap));
}

void draw_empty_activity(float card_height) {
    gap(round_to_32nd(0.3f * card_height));
    constexpr std::string_view title = "Room for your next task.";
    // Measured at the same text size it is drawn in, or the title would sit off centre.
    centre_next(text_extent(title, text_size::empty_state).x);
    strong(title, text_size::empty_state);
    constexpr std::string_view line = "Finished jobs will appear here.";
    centre_next(text_extent(line).x);
    text(line, palette::muted);
}

}  // namespace

void draw_activity_page(AppState& state, Toolkit&) {
    text("Your work, at a glance.", palette::ink, text_size::heading);
    text("Activity from this session. Nothing is sent or saved to a cloud service.",
         palette::muted);
    gap(18);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float height = to_points(avail.y);
    // Both directions give up 38 points, the width as 2 * 18 + 2; an available height of 538
    // leaves 500 for the contents.
    const ImVec2 contents(avail.x - 2 * dp(18) - dp(2), dp(height - 38));
    card_frame(
        [&] {
            if (state.activity.empty()) {
                draw_empty_activity(height);
                // Leaves only the lambda, so card_frame still completes the card.
                return;
            }
            if (ImGui::BeginChild("##activity",
                                  ImVec2(ImGui::GetContentRegionAvail().x, contents.y), false))
                draw_activity_grid(state.activity, ImGui::GetContentRegionAvail().x - dp(4));
            // ImGui requires EndChild even when BeginChild returned false, so it stays outside the
            // condition.
            ImGui::EndChild();
        },
        contents);
}

}  // namespace quarn::app
