// The shown rows of a list that loses rows in any order, checked against a plain list.
#include "app/live_rows.hpp"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::app {
namespace {

TEST(LiveRows, FindsAndCountsShownRowsAsRowsLeaveInAnyOrder) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{7},
                                    std::size_t{64}, std::size_t{1000}}) {
        LiveRows live;
        live.reset(count);
        std::vector<std::size_t> model(count);
        for (std::size_t i = 0; i < count; ++i)
            model[i] = i;
        EXPECT_EQ(live.nth(count - 1), count - 1);
        std::vector<std::size_t> order = model;
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(count)));
        for (const std::size_t row : order) {
            live.remove(row);
            live.remove(row);  // twice is once
            model.erase(std::find(model.begin(), model.end(), row));
            ASSERT_EQ(live.size(), model.size());
            EXPECT_FALSE(live.shown(row));
            for (std::size_t n = 0; n < model.size(); ++n) {
                ASSERT_EQ(live.nth(n), model[n]) << count << " rows, row " << row << " gone";
                ASSERT_EQ(live.before(model[n]), n);
            }
        }
        live.reset(3);  // a new list shows everything again
        EXPECT_EQ(live.size(), 3u);
        EXPECT_TRUE(live.shown(2));
    }
}

}  // namespace
}  // namespace quarn::app
