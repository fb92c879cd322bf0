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
        std::optional<double> left;
    };
    const Case cases[] = {
        {"a fresh run", update(50, 100, 500, 1000), 10, 50, 10},
        // Earlier runs did 90 files and 900 bytes; this one 5 files and 100 bytes in 10 s:
        // 10 bytes/s, and the 5 files left take 10 s at its file rate.
        {"a resumed run", update(95, 100, 1000, 1100, 90, 900), 10, 10, 10},
        // Small files: their number, not their bytes, decides the time left.
        {"many small files", update(10, 1000, 10'000, 1'000'000), 10, 1000, 990},
        {"nothing done yet by this run", update(90, 100, 900, 1000, 90, 900), 10, 0,
         std::nullopt},
        {"under a second", update(50, 100, 500, 1000), 0.5, 1000, std::nullopt},
        {"all done", update(100, 100, 1000, 1000), 10, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgressRate rate = progress_rate(c.update, c.seconds);
        EXPECT_DOUBLE_EQ(rate.bytes_per_second, c.speed);
        ASSERT_EQ(rate.seconds_left.has_value(), c.left.has_value());
        if (c.left) {
            EXPECT_DOUBLE_EQ(*rate.seconds_left, *c.left);
        }
    }
}

}  // namespace
}  // namespace quarn::engine
