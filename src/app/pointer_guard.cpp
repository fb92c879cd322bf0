#include "app/pointer_guard.hpp"

namespace quarn::app {

bool PointerGuard::hide_press(unsigned hovered, Pointer pointer, bool down, SteadyTime now) {
    // Once the pointer has moved, the last frame's control is no longer what it is on.
    const bool moved = !(pointer == m_pointer);
    if (hovered != m_hovered) {
        // The last frame found it at m_pointer; it came by itself when the pointer had
        // not moved in the frame before.
        m_came_by_itself = hovered != 0 && m_pointer == m_earlier;
        m_hovered = hovered;
        m_since = now;
    }
    m_earlier = m_pointer;
    m_pointer = pointer;
    const bool press = down && !m_was_down;
    m_was_down = down;
    if (press && !moved && m_came_by_itself && now - m_since < kSettleTime) m_hiding = true;
    if (!down) m_hiding = false;
    return m_hiding;
}

}  // namespace quarn::app
