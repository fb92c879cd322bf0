// Speed and time left of a running job, from what this run has done: a resumed reclaim
// starts with the bytes and files of earlier runs already done, which its own clock did
// not see.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "engine/records.hpp"

namespace quarn::engine {

struct ProgressRate {
    double bytes_per_second = 0;
    std::optional<double> seconds_left;  // once the run has a measure of its own
};

// `seconds` is the time since this run started. The time left is the longer of the
// bytes left at this run's byte rate and the files left at its file rate: many small
// files cost by their number, a few large ones by their size.
inline ProgressRate progress_rate(const ProgressUpdate& update, double seconds) {
    ProgressRate rate;
    const std::uint64_t bytes = update.bytes_done - std::min(update.bytes_done, update.bytes_at_start);
    const std::uint64_t files = update.current - std::min(update.current, update.entries_at_start);
    if (seconds <= 0) return rate;
    rate.bytes_per_second = static_cast<double>(bytes) / seconds;
    if (seconds < 1.0 || (bytes == 0 && files == 0)) return rate;
    double left = 0;
    if (update.bytes_total > update.bytes_done && bytes > 0)
        left = static_cast<double>(update.bytes_total - update.bytes_done) / rate.bytes_per_second;
    if (update.total > update.current && files > 0)
        left = std::max(left, static_cast<double>(update.total - update.current) * seconds /
                                  static_cast<double>(files));
    if (left > 0) rate.seconds_left = left;
    return rate;
}

}  // namespace quarn::engine
