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

// The share of a job done is judged from files and bytes together: each file costs as
// much as reading this many bytes (opening, creating and flushing it), so a job of many
// tiny files is not judged by its few bytes alone, nor one large file by the file count.
inline constexpr double kBytesPerFile = 256.0 * 1024.0;

// `seconds` is the time since this run started. The speed is this run's bytes over its
// time; the time left is the work left at the pace of this run's own work.
inline ProgressRate progress_rate(const ProgressUpdate& update, double seconds) {
    ProgressRate rate;
    if (seconds <= 0) return rate;
    const std::uint64_t bytes = update.bytes_done - std::min(update.bytes_done, update.bytes_at_start);
    rate.bytes_per_second = static_cast<double>(bytes) / seconds;
    if (seconds < 1.0) return rate;
    // The entry being reported is under way, not done.
    const std::uint64_t finished = update.current > 0 ? update.current - 1 : 0;
    const std::uint64_t files = finished - std::min(finished, update.entries_at_start);
    const double total = static_cast<double>(update.bytes_total) +
                         kBytesPerFile * static_cast<double>(update.total);
    const double done = static_cast<double>(update.bytes_done) +
                        kBytesPerFile * static_cast<double>(finished);
    const double this_run = static_cast<double>(bytes) + kBytesPerFile * static_cast<double>(files);
    if (this_run <= 0 || done >= total) return rate;
    rate.seconds_left = (total - done) * seconds / this_run;
    return rate;
}

}  // namespace quarn::engine
