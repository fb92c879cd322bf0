#include "app/tab_stops.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_state.hpp"
#include "app/style.hpp"

namespace quarn::app {

void begin_tab_stops(AppState& state) {
    TabStops& stops = state.tab_stops;
    stops.order = std::move(stops.drawn);
    stops.drawn.clear();
    stops.arrived = false;
    stops.settling = false;
    // A click lands on a stop, which takes the focus when it is drawn, or elsewhere.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        stops.focused.clear();
        stops.from_keyboard = false;
        stops.after.clear();
    }
    for (const KeyPress& key : state.keys_this_frame) {
        if (key.key == Key::Escape && has_tab_focus(state, kFilterStop)) stops.focused.clear();
        if (key.key != Key::Tab || key.ctrl || key.alt || key.super || stops.order.empty())
            continue;
        // Nothing else acts on this Tab: not the toolkit's own stepping between fields.
        ImGui::NavMoveRequestCancel();
        const auto at = std::find(stops.order.begin(), stops.order.end(),
                                  stops.focused.empty() ? stops.after : stops.focused);
        const std::size_t count = stops.order.size();
        std::size_t next = key.shift ? count - 1 : 0;
        if (at != stops.order.end())
            next = (static_cast<std::size_t>(at - stops.order.begin()) + (key.shift ? count - 1 : 1)) %
                   count;
        stops.focused = stops.order[next];
        stops.after.clear();
        stops.arrived = true;
        stops.from_keyboard = true;
        // A field that had the keyboard lets it go.
        if (ImGui::GetIO().WantTextInput) ImGui::ClearActiveID();
    }
}

bool has_tab_focus(const AppState& state, std::string_view stop) {
    return state.tab_stops.focused == stop;
}

void before_field_stop(AppState& state, std::string_view stop) {
    const TabStops& stops = state.tab_stops;
    if (stops.focused == stop && (stops.arrived || !ImGui::IsAnyItemActive()))
        ImGui::SetKeyboardFocusHere();
}

void draw_focus_ring(float min_x, float min_y, float max_x, float max_y) {
    const float grow = dp(2);
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min_x - grow, min_y - grow),
                                        ImVec2(max_x + grow, max_y + grow),
                                        ImGui::GetColorU32(to_vec4(palette::accent)), dp(6), 0,
                                        dp(2));
}

bool tab_stop(AppState& state, std::string_view stop, bool enabled, bool field) {
    TabStops& stops = state.tab_stops;
    if (!enabled) return false;
    stops.drawn.emplace_back(stop);
    if (ImGui::IsItemActivated() || ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        // A clicked field takes the keyboard; a clicked button leaves the keys to the
        // list, as before any Tab, and the next Tab goes on from it.
        if (field) {
            stops.focused = std::string(stop);
        } else {
            stops.focused.clear();
            stops.after = std::string(stop);
        }
        stops.from_keyboard = false;
    }
    if (field && stops.focused != stop && ImGui::IsItemActive()) {
        // Taken by a keyboard request made before the focus moved on.
        ImGui::ClearActiveID();
        stops.settling = true;
    }
    if (stops.focused != stop) return false;
    // A field takes the keyboard a frame or two after the focus came: draw until it has.
    if (field && !ImGui::IsItemActive()) stops.settling = true;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // A field shows its caret; a control the keyboard reached shows the ring.
    if (stops.from_keyboard || field) draw_focus_ring(min.x, min.y, max.x, max.y);
    if (field || !stops.from_keyboard || stops.arrived) return false;
    for (const KeyPress& key : state.keys_this_frame)
        if ((key.key == Key::Space || key.key == Key::Enter) && !key.repeat && !key.ctrl &&
            !key.alt && !key.super)
            return true;
    return false;
}

}  // namespace quarn::app
