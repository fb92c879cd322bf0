// A control that came under a still pointer ignores a press for a moment; a pointer
// moved onto a control clicks at once.
#include "app/pointer_guard.hpp"

#include <gtest/gtest.h>

namespace quarn::app {
namespace {

using namespace std::chrono_literals;

TEST(PointerGuard, PressesOnWhatCameUnderAStillPointerWaitTheSettleTime) {
    PointerGuard guard;
    SteadyTime t{std::chrono::hours(1)};
    const PointerGuard::Pointer still{100, 100};
    // The pointer rests over "Stop" (id 1).
    EXPECT_FALSE(guard.hide_press(0, still, false, t));
    EXPECT_FALSE(guard.hide_press(1, still, false, t += 20ms));
    EXPECT_FALSE(guard.hide_press(1, still, false, t += 1s));
    // "Open folder" (id 2) takes its place; a press 100 ms later is hidden, also while
    // the button is held, until it is released.
    EXPECT_FALSE(guard.hide_press(2, still, false, t += 20ms));
    EXPECT_TRUE(guard.hide_press(2, still, true, t += 100ms));
    EXPECT_TRUE(guard.hide_press(2, still, true, t += 500ms));
    EXPECT_FALSE(guard.hide_press(2, still, false, t += 20ms));
    // After the settle time it clicks.
    EXPECT_FALSE(guard.hide_press(2, still, true, t += 20ms));
}

TEST(PointerGuard, APointerMovedOntoAControlClicksAtOnce) {
    PointerGuard guard;
    SteadyTime t{std::chrono::hours(1)};
    EXPECT_FALSE(guard.hide_press(0, {10, 10}, false, t));
    EXPECT_FALSE(guard.hide_press(0, {10, 10}, false, t += 20ms));
    EXPECT_FALSE(guard.hide_press(0, {50, 50}, false, t += 20ms));  // moves onto it
    EXPECT_FALSE(guard.hide_press(3, {50, 50}, false, t += 20ms));  // found under it
    EXPECT_FALSE(guard.hide_press(3, {50, 50}, true, t += 20ms));   // and pressed at once
    // A press in the same frame as a move is never held against the last frame's control.
    EXPECT_FALSE(guard.hide_press(3, {50, 50}, false, t += 20ms));
    EXPECT_FALSE(guard.hide_press(4, {50, 50}, false, t += 20ms));   // came by itself
    EXPECT_FALSE(guard.hide_press(4, {90, 90}, true, t += 20ms));    // moved and pressed
}

}  // namespace
}  // namespace quarn::app
