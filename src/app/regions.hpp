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

// The screen y where the page area's contents end while the job card of a job started
// from the extraction setup shows (a reclaim's when reclaim is chosen).
// Controls that must not move when a card appears keep above it (this frame's value).
float settled_page_bottom();

void draw_regions(AppState& state, Toolkit& toolkit);

}  // namespace quarn::app
