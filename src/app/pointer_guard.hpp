// Nothing moves under the pointer: a control that came under a pointer that did not
// move (the layout changed, "Stop" became "Open folder", a job card appeared) ignores
// a press of the primary button for a moment, so that a click meant for what was
// there before does not land on it. A pointer moved onto a control clicks at once.
#pragma once

#include <chrono>

#include "app/app_state.hpp"

namespace quarn::app {

inline constexpr std::chrono::milliseconds kSettleTime{400};

class PointerGuard {
public:
    struct Pointer {
        float x = 0;
        float y = 0;
        friend bool operator==(const Pointer&, const Pointer&) = default;
    };

    // Called before each frame with the control the last frame found under the pointer
    // (0: none), the pointer now, and whether the primary button is down now. True
    // while the press must be hidden from the toolkit: from a press that came too soon
    // until the button is released.
    bool hide_press(unsigned hovered, Pointer pointer, bool down, SteadyTime now);

private:
    unsigned m_hovered = 0;
    bool m_came_by_itself = false;
    SteadyTime m_since;
    // The pointer at the last two calls: the last frame's hover was found at m_pointer.
    Pointer m_pointer{-1e9f, -1e9f};
    Pointer m_earlier{-2e9f, -2e9f};
    bool m_was_down = false;
    bool m_hiding = false;
};

}  // namespace quarn::app
