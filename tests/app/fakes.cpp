/*
 * Builds the services, archive summary and frame loop that the window tests run on, without real
 * threads, archives or a display. The services share their clock values, thread queue and start
 * counter with the test through shared pointers, so a test moves time or releases work and the
 * state under test sees it. The engine calls answer with success until a test replaces them.
 * Drawing needs the ImGui context, which a global test environment creates before the first test
 * and destroys after the last.
 */
#include "fakes.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/style.hpp"

namespace quarn::app::testing {
namespace {

// One ImGui context for the whole test program, with the real theme and fonts.
class HeadlessImGui : public ::testing::Environment {
public:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither loads nor saves window positions, so one run cannot
        // influence the next.
        io.IniFilename = nullptr;
        const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        apply_theme(dejavu, 1.0f);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Fetching the pixels makes ImGui build the font atlas. No renderer uploads it, so the
        // texture ID just has to be non-zero.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    }
    void TearDown() override { ImGui::DestroyContext(); }
};

// Registration must happen before RUN_ALL_TESTS, hence a static initializer. GoogleTest owns and
// deletes the environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HeadlessImGui);

}  // namespace

Services fake_services(const FakeClocks& clocks, const HeldThreads& threads) {
    Services services;
    // The lambda copies the shared pointer, not the time, so a later advance() shows through it.
    services.steady_now = [steady = clocks.steady] { return *steady; };
    services.system_now = [system = clocks.system] { return *system; };
    services.start_thread = [pending = threads.pending,
                             started = threads.started](std::function<void()> work) {
        // Counts the start even if the work never runs. The returned thread is empty and not
        // joinable, as the work waits in the queue for run_all().
        ++*started;
        pending->push_back(std::move(work));
        return std::thread();
    };
    services.engine.open_archive = [](std::string_view path) -> Result<ArchiveSummary> {
        return summary_for(std::string(path));
    };
    services.engine.extract_archive = [](std::string_view, std::string_view destination, bool,
                                         const engine::ProgressSink&,
                                         const engine::CancelFlag&) -> Result<JobOutcome> {
        JobOutcome outcome;
        outcome.status = engine::JobStatus::Completed;
        outcome.destination = destination;
        return outcome;
    };
    services.engine.extract_selected = [](std::string_view, std::string_view destination,
                                          const engine::EntrySelection&,
                                          const engine::ProgressSink&,
                                          const engine::CancelFlag&) -> Result<JobOutcome> {
        JobOutcome outcome;
        outcome.status = engine::JobStatus::Completed;
        outcome.destination = destination;
        outcome.files = 1;
        return outcome;
    };
    services.path_exists = [](const engine::Path&) { return false; };
    services.engine.test_archive = [](std::string_view, const engine::ProgressSink&,
                                      const engine::CancelFlag&) -> Result<JobOutcome> {
        JobOutcome outcome;
        outcome.status = engine::JobStatus::Completed;
        return outcome;
    };
    services.engine.create_zip = [](const std::vector<std::string>&, std::string_view output,
                                    const engine::ProgressSink&,
                                    const engine::CancelFlag&) -> Result<JobOutcome> {
        JobOutcome outcome;
        outcome.status = engine::JobStatus::Completed;
        // The destination is the folder holding the new archive: "/out/new.zip" gives "/out".
        outcome.destination = engine::Path(output).parent_path();
        outcome.created_archive = engine::Path(output);
        return outcome;
    };
    return services;
}

ArchiveSummary summary_for(const std::string& path) {
    ArchiveSummary summary;
    summary.path = path;
    summary.display_name = engine::Path(path).filename().string();
    summary.format = engine::ArchiveFormat::Zip;
    // The totals below are set by hand to match these two entries: one file of 10 bytes and one
    // folder.
    summary.entries = {{"docs/abc.txt", 10, 8, false, false}, {"ABC/", 0, 0, true, false}};
    summary.archive_size = 100;
    summary.unpacked_size = 10;
    summary.file_count = 1;
    summary.folder_count = 1;
    summary.largest_entry = 10;
    summary.original_size = 100;
    summary.reclaim_compatible = true;
    return summary;
}

void run_frame(AppState& state, FakeToolkit& toolkit, const FrameInput& input) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1210, 840);
    // ImGui wants a positive time step. It is separate from the fake clocks, which a frame leaves
    // where they are.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    update_frame(state, input, toolkit);
    ImGui::Render();
}

}  // namespace quarn::app::testing
