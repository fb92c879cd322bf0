// The progress line's time left, from files and bytes together: a job of many tiny files
// and a job of one large file both get an estimate close to what is left.
#include <gtest/gtest.h>

#include "main/cli_output.hpp"

namespace quarn::cli {
namespace {

engine::ProgressUpdate update(std::uint64_t current, std::uint64_t total, std::uint64_t bytes_done,
                              std::uint64_t bytes_total) {
    engine::ProgressUpdate u;
    u.current = current;
    u.total = total;
    u.bytes_done = bytes_done;
    u.bytes_total = bytes_total;
    return u;
}

TEST(CliProgress, TimeLeftFromFilesAndBytes) {
    const struct {
        const char* what;
        engine::ProgressUpdate progress;
        double elapsed;
        double low, high;  // the estimate's bounds, in seconds
    } cases[] = {
        // 3,000 tiny files, half of them done in 3 s: about 3 s left, not hours.
        {"tiny files", update(1501, 3000, 1'500, 3'000), 3.0, 2.5, 3.5},
        // 3,000 tiny files before one of 100 MB: the bytes to come weigh in too.
        {"tiny files, then a large one", update(1501, 3001, 1'500, 100'000'000), 3.0, 3.0, 6.0},
        // One file of 1 GB, a quarter read in 2 s: about 6 s left.
        {"one large file", update(1, 1, 250'000'000, 1'000'000'000), 2.0, 5.5, 6.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto left = seconds_left(c.progress, c.elapsed);
        ASSERT_TRUE(left.has_value());
        EXPECT_GE(*left, c.low);
        EXPECT_LE(*left, c.high);
    }
    // No estimate in the first second, before anything is done, or at the end.
    EXPECT_FALSE(seconds_left(update(5, 10, 5, 10), 0.5));
    EXPECT_FALSE(seconds_left(update(1, 10, 0, 10), 2.0));
    EXPECT_FALSE(seconds_left(update(0, 0, 0, 0), 2.0));
}

}  // namespace
}  // namespace quarn::cli
