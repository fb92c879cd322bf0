// The pages of the window, one file each, and the how-it-works window's content.
// Each draws into the page area the regions code has laid out.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

namespace quarn::app {

void draw_extract_page(AppState& state, Toolkit& toolkit);
void draw_create_page(AppState& state, Toolkit& toolkit);
void draw_activity_page(AppState& state, Toolkit& toolkit);

// The texts of the how-it-works window (the window itself is a region).
void draw_how_it_works();

}  // namespace quarn::app
