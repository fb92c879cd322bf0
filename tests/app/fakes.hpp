// Fakes for the window tests: a toolkit that records commands, an engine whose
// answers each test sets, clocks the test moves by hand, thread starts that run the
// worker when the test says so, and a headless ImGui frame.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/frame.hpp"
#include "app/toolkit.hpp"

namespace quarn::app::testing {

class FakeToolkit : public Toolkit {
public:
    ContextHandle context() const override { return m_context; }
    void send_close() override { ++close_commands; }
    void cancel_close() override { ++close_cancels; }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        repaint_delays.push_back(delay);
    }
    void request_capture() override { ++capture_requests; }
    Result<std::optional<std::string>> pick_file(const FileFilter& filter) override {
        ++file_dialogs;
        last_filter = filter;
        return next_pick;
    }
    Result<std::vector<std::string>> pick_files() override {
        ++files_dialogs;
        return next_files;
    }
    Result<std::optional<std::string>> pick_folder(std::string_view start) override {
        folder_starts.emplace_back(start);
        return next_folder;
    }
    Result<std::optional<std::string>> pick_save_path(std::string_view suggested_name,
                                                      const FileFilter& filter) override {
        last_suggested_name = std::string(suggested_name);
        last_filter = filter;
        return next_save;
    }
    Status open_folder(std::string_view folder) override {
        opened_folders.emplace_back(folder);
        return {};
    }
    Status open_file(std::string_view file) override {
        opened_files.emplace_back(file);
        return {};
    }
    Result<std::string> make_private_folder() override { return next_private_folder; }

    int close_commands = 0;
    int close_cancels = 0;
    int capture_requests = 0;
    int file_dialogs = 0;
    std::optional<FileFilter> last_filter;
    std::vector<std::chrono::milliseconds> repaint_delays;
    std::vector<std::string> opened_folders;
    std::vector<std::string> opened_files;
    Result<std::string> next_private_folder = std::string("/tmp/quarn-open-test");
    Result<std::optional<std::string>> next_pick = std::optional<std::string>{};
    // What the other dialogs answer; each starts out as a cancelled dialog.
    int files_dialogs = 0;
    Result<std::vector<std::string>> next_files = std::vector<std::string>{};
    std::vector<std::string> folder_starts;
    Result<std::optional<std::string>> next_folder = std::optional<std::string>{};
    std::optional<std::string> last_suggested_name;
    Result<std::optional<std::string>> next_save = std::optional<std::string>{};

private:
    ContextHandle m_context;
};

// A steady and a system clock that only move when the test moves them.
struct FakeClocks {
    std::shared_ptr<SteadyTime> steady = std::make_shared<SteadyTime>(std::chrono::hours(1000));
    std::shared_ptr<SystemTime> system = std::make_shared<SystemTime>();

    void advance(std::chrono::milliseconds by) const { *steady += by; }
};

// Worker threads that run only when the test calls run_all(), on the test's thread.
struct HeldThreads {
    std::shared_ptr<std::deque<std::function<void()>>> pending =
        std::make_shared<std::deque<std::function<void()>>>();
    std::shared_ptr<int> started = std::make_shared<int>(0);

    void run_all() const {
        while (!pending->empty()) {
            auto work = std::move(pending->front());
            pending->pop_front();
            work();
        }
    }
};

Services fake_services(const FakeClocks& clocks, const HeldThreads& threads);

// A summary as opening would return it for `path`.
ArchiveSummary summary_for(const std::string& path);

// Runs one frame of the real frame loop in a headless ImGui context.
void run_frame(AppState& state, FakeToolkit& toolkit, const FrameInput& input = {});

}  // namespace quarn::app::testing
