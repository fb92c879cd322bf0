// The fixed regions of the window, drawn every frame from AppState: the top bar with
// the page navigation, the footer, the job panel, the page area and the floating
// how-it-works window.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

namespace quarn::app {

// "Built with ..." followed by the fixed second sentence.
inline constexpr std::string_view kFooterTagline =
    "Built with C++ and Dear ImGui. Local files. More breathing room.";

// The job panel shows the current or last job other than reading an archive.
bool job_panel_visible(const AppState& state);

// The fraction of the job card's progress bar, 0 to 1.
float progress_fraction(const std::optional<ProgressUpdate>& progress);

// With an archive open on the Extract page the job card sits under the contents card,
// beside the extraction setup, so that the setup's buttons never move when it appears;
// elsewhere it is a panel above the footer across the window.
bool job_card_in_page(const AppState& state);
float job_card_height_for(JobKind kind);
void draw_job_card_here(AppState& state, Toolkit& toolkit);

void draw_regions(AppState& state, Toolkit& toolkit);

}  // namespace quarn::app
