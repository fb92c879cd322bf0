// Speed and time left count only what this run did: a resumed run begins with the work of
// earlier runs done, which its own clock never saw.
#include <gtest/gtest.h>

#include "engine/progress_rate.hpp"

namespace quarn::engine {
namespace {

ProgressUpdate update(std::uint64_t current, std::uint64_t total, std::uint64_t bytes_done,
                      std::uint64_t bytes_total, std::uint64_t entries_at_start = 0,
                      std::uint64_t bytes_at_start = 0) {
    ProgressUpdate u;
    u.current = current;
    u.total = total;
    u.bytes_done = bytes_done;
    u.bytes_total = bytes_total;
    u.entries_at_start = entries_at_start;
    u.bytes_at_start = bytes_at_start;
    return u;
}

TEST(ProgressRate, CountsOnlyThisRunsWork) {
    struct Case {
        const char* what;
        ProgressUpdate update;
        double seconds;
        double speed;
        double low, high;  // the time left's bounds, in seconds
    };
    const Case cases[] = {
        {"a fresh run, half done", update(51, 100, 500, 1000), 10, 50, 9.5, 10.5},
        // Earlier runs did 90 of 100 equal files; this one 5 more in 10 s: 10 s left for
        // the last 5, where the run's clock against all the work done would say 1 s.
        {"a resumed run", update(96, 100, 950, 1000, 90, 900), 10, 5, 9.5, 10.5},
        // 3,000 tiny files, half of them done in 3 s: about 3 s left, not hours.
        {"tiny files", update(1501, 3000, 1'500, 3'000), 3, 500, 2.5, 3.5},
        // 3,000 tiny files before one of 100 MB: the bytes to come weigh in too.
        {"tiny files, then a large one", update(1501, 3001, 1'500, 100'000'000), 3, 500, 3, 6},
        // One file of 1 GB, a quarter read in 2 s: about 6 s left.
        {"one large file", update(1, 1, 250'000'000, 1'000'000'000), 2, 125'000'000, 5.5, 6.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgressRate rate = progress_rate(c.update, c.seconds);
        EXPECT_DOUBLE_EQ(rate.bytes_per_second, c.speed);
        ASSERT_TRUE(rate.seconds_left.has_value());
        EXPECT_GE(*rate.seconds_left, c.low);
        EXPECT_LE(*rate.seconds_left, c.high);
    }
    // No time left in the first second, before this run has done anything, or at the end.
    EXPECT_FALSE(progress_rate(update(51, 100, 500, 1000), 0.5).seconds_left);
    EXPECT_FALSE(progress_rate(update(91, 100, 900, 1000, 90, 900), 10).seconds_left);
    EXPECT_FALSE(progress_rate(update(1, 10, 0, 10), 2).seconds_left);
    EXPECT_FALSE(progress_rate(update(101, 100, 1000, 1000), 10).seconds_left);
    EXPECT_FALSE(progress_rate(update(0, 0, 0, 0), 2).seconds_left);
}

}  // namespace
}  // namespace quarn::engine
