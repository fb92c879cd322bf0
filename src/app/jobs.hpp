// Jobs: every archive operation runs on a worker thread of its own, reports through a
// fresh channel and watches a fresh cancel flag. The starts run on the window's thread
// and refuse to start anything while a job is running.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/app_state.hpp"
#include "app/context_handle.hpp"

namespace quarn::app {

// Progress is forwarded at most about once per this interval, except the reclaim
// loop's checkpoint records (stage Commit), which always pass.
inline constexpr std::chrono::milliseconds kProgressInterval{60};

// Decides which progress updates a worker forwards to the window.
class ProgressThrottle {
public:
    ProgressThrottle(JobKind kind, std::function<SteadyTime()> now);
    // True when `update` should be sent; then restarts the interval.
    bool admit(const ProgressUpdate& update);

private:
    JobKind m_kind;
    std::function<SteadyTime()> m_now;
    SteadyTime m_last;
};

// Each start does nothing when its precondition fails (a job is running, a field is
// missing). A refused thread start leaves the state idle with the error in `attention`.
void start_open_job(AppState& state, std::string path, const ContextHandle& context);
// Extraction takes the browser's choice (picked rows, else the filter's matches, else
// everything); reclaim always takes the whole archive.
void start_extract_job(AppState& state, const ContextHandle& context);
// Extracts the one entry `name` into `folder` (a new private folder) so that the frame
// loop can open it once the job completed.
void start_open_file_job(AppState& state, std::string_view name, std::string folder,
                         const ContextHandle& context);
void start_test_job(AppState& state, const ContextHandle& context);
void start_create_job(AppState& state, const ContextHandle& context);

}  // namespace quarn::app
