// The per-frame entry: apply what the workers sent, keep frames coming while a job
// runs, hold a close until the job has stopped at a safe point, take shortcuts and
// dropped files, draw the regions, and take the window capture of --screenshot.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/toolkit.hpp"

namespace quarn::app {

// While a job runs (and while a capture is pending) the window repaints at least this often.
inline constexpr std::chrono::milliseconds kBusyRepaint{100};
// The capture waits this long after start-up, and for the first job to end.
inline constexpr std::chrono::seconds kCaptureDelay{2};

inline constexpr std::string_view kClosingStatus = "Finishing a safe checkpoint before closing…";

// The file dialog filter of the open buttons and Ctrl+O.
FileFilter archive_filter();

// Must run between the toolkit's new frame and its render.
void update_frame(AppState& state, const FrameInput& input, Toolkit& toolkit);

// Applies one worker message to the state (step 1 of the frame, one message).
void apply_message(AppState& state, WorkerMessage message);

// "Stop and close" of the close question: the job is asked to stop at its next safe
// point and the window closes once its final message arrived.
void stop_and_close(AppState& state);

// The close question's texts: the question, and what stopping means for this job.
inline constexpr std::string_view kCloseQuestion = "A job is running. Stop it and close?";
std::string_view close_consequence(JobKind kind);

// "{title}  —  {files} files in {seconds:.1}s" ("1 file").
std::string compose_headline(std::string_view title, std::uint64_t files, float seconds);

}  // namespace quarn::app
