// The archive page's keyboard focus: Tab and Shift+Tab move it between the list, the
// filter and each control of the extraction setup, in the order they are drawn; the
// control that has it is drawn with a ring, and Space or Enter acts on a button there.
//
// The toolkit's own Tab stays within one scrolling area and passes the list by, so the
// page keeps its own order: each frame records the stops it drew, and the next Tab moves
// along that record. A click on a field or in the list gives it the focus; a click
// elsewhere takes it away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit.hpp"

namespace quarn::app {

struct AppState;

struct TabStops {
    std::string focused;  // the stop with the focus; empty for none
    bool arrived = false;  // the focus came this frame: a field takes the keyboard
    bool from_keyboard = false;
    std::string after;  // the button clicked last, where the next Tab goes on from
    bool settling = false;  // a field is still taking or giving up the keyboard
    std::vector<std::string> drawn;  // this frame's stops, in order
    std::vector<std::string> order;  // last frame's
};

// The names of the stops that are not a setup control.
inline constexpr std::string_view kListStop = "list";
inline constexpr std::string_view kFilterStop = "filter";

// Before the page draws: applies this frame's Tab presses along last frame's order and
// a click that lands anywhere.
void begin_tab_stops(AppState& state);

bool has_tab_focus(const AppState& state, std::string_view stop);

// Right before a text field: makes it take the keyboard when the focus just came.
void before_field_stop(AppState& state, std::string_view stop);
// Right after a field, button or choice: records the stop (`enabled` ones only), takes
// a click on it as the focus, draws the ring, and says whether Space or Enter pressed
// it from the keyboard this frame (never for a field).
bool tab_stop(AppState& state, std::string_view stop, bool enabled, bool field = false);
// The ring around a rectangle (screen coordinates).
void draw_focus_ring(float min_x, float min_y, float max_x, float max_y);

}  // namespace quarn::app
