// One frame of the window on the archive page with 1,000,000 entries open: the filter
// pass and the rows in view, drawn by the real frame loop with the real theme in a
// headless ImGui context (no window, no GPU: the draw lists are built, not rendered).
//
// Cases: no filter; the first frame after the filter changed to an unrelated text
// (a search through every name); the first frame after a character was typed onto the
// filter (only the last matches are looked at again); the steady frames while the
// filter stays; and the first filtered frame after an archive was opened, which also
// lower-cases every name once. Then the folders: the first frame after opening (the tree
// is built), a folder of 1,000 or 10,000 entries opened, sorted by a header click, and
// scrolled; and the worst sort, of nearly a million filter matches. Last, the frames
// of a running reclaim, whose commits take members out of the list.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include "app/app_state.hpp"
#include "app/browser.hpp"
#include "app/frame.hpp"
#include "app/style.hpp"
#include "app/toolkit.hpp"

namespace {

using quarn::app::AppState;

constexpr std::size_t kEntries = 1'000'000;

// The frame loop's commands go nowhere; no dialog ever opens.
class NullToolkit final : public quarn::app::Toolkit {
public:
    quarn::app::ContextHandle context() const override { return {}; }
    void send_close() override {}
    void cancel_close() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    void request_capture() override {}
    quarn::Result<std::optional<std::string>> pick_file(const quarn::app::FileFilter&) override {
        return std::optional<std::string>();
    }
    quarn::Result<std::vector<std::string>> pick_files() override {
        return std::vector<std::string>();
    }
    quarn::Result<std::optional<std::string>> pick_folder(std::string_view) override {
        return std::optional<std::string>();
    }
    quarn::Result<std::optional<std::string>> pick_save_path(
        std::string_view, const quarn::app::FileFilter&) override {
        return std::optional<std::string>();
    }
    quarn::Status open_folder(std::string_view) override { return {}; }
    quarn::Status open_file(std::string_view) override { return {}; }
    quarn::Result<std::string> make_private_folder() override { return std::string("/tmp"); }
};

// A photo library as a camera leaves it, with two names in a hundred outside ASCII, one
// of them Chinese (so the fallback fonts are in the atlas).
quarn::engine::ArchiveSummary million_entries() {
    quarn::engine::ArchiveSummary summary;
    summary.path = "/data/Photo library.zip";
    summary.display_name = "Photo library.zip";
    summary.format = quarn::engine::ArchiveFormat::Zip;
    summary.entries.reserve(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::string name =
            i % 100 == 7
                ? fmt::format("Reisetagebuch/Tag {} – Straße am Meer.txt", i)
            : i % 100 == 8
                ? fmt::format("写真/旅行 {} 海辺.jpg", i)
                : fmt::format("Photos/{}/Trip {}/IMG_{:07}.JPG", 2000 + i / 50'000, i / 1000, i);
        const std::uint64_t size = 2'000'000 + (i % 4096) * 1000;
        summary.entries.push_back({std::move(name), size, size - size / 20, false, false});
        summary.unpacked_size += size;
        summary.archive_size += size - size / 20 + 120;
        summary.largest_entry = std::max(summary.largest_entry, size);
    }
    summary.file_count = kEntries;
    summary.original_size = summary.archive_size;
    summary.reclaim_compatible = true;
    return summary;
}

// The ImGui context, theme and state shared by every case; built once.
struct Window {
    Window() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1210, 840);
        io.DeltaTime = 1.0f / 60.0f;
        quarn::app::apply_theme(
            std::filesystem::path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 1.0f,
            quarn::platform::fallback_faces);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
        quarn::app::apply_archive_summary(state, million_entries(), false);
        state.destination = "/tmp/Photo library-unpacked";
        // The first frame notes the catalogue's Chinese characters; the fallback fonts
        // are then loaded into the atlas, as the window does between frames.
        frame();
        quarn::app::update_fonts();
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~Window() { ImGui::DestroyContext(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void frame() {
        ImGui::NewFrame();
        quarn::app::update_frame(state, {}, toolkit);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }

    NullToolkit toolkit;
    AppState state;
};

Window& window() {
    static Window instance;
    return instance;
}

// The matching entries, and the vertices of the last frame (a screenful of rows).
void report_matches(benchmark::State& bench) {
    bench.counters["matches"] = static_cast<double>(window().state.entry_filter.count());
    bench.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}

void BM_FrameWithoutFilter(benchmark::State& bench) {
    Window& w = window();
    w.state.filter.clear();
    w.frame();
    for (auto _ : bench)
        w.frame();
    report_matches(bench);
}

// Steady frames: the filter is the same as in the last frame.
void BM_FrameSteadyFilter(benchmark::State& bench) {
    Window& w = window();
    w.state.filter = bench.range(0) == 0 ? "img_00042" : "jpg";
    w.frame();
    for (auto _ : bench)
        w.frame();
    report_matches(bench);
}

// The first frame after the filter changed to a text that is no extension of the last.
void BM_FrameFilterChanged(benchmark::State& bench) {
    Window& w = window();
    const char* const filters[2][2] = {{"img_00042", "trip 77/"}, {"jpg", "photos/20"}};
    const auto& pair = filters[bench.range(0)];
    w.state.filter = pair[0];
    w.frame();
    bool flip = false;
    for (auto _ : bench) {
        flip = !flip;
        w.state.filter = pair[flip ? 1 : 0];
        w.frame();
    }
    report_matches(bench);
}

// The first frame after one character was typed onto the filter.
void BM_FrameFilterTyped(benchmark::State& bench) {
    Window& w = window();
    const std::string before = bench.range(0) == 0 ? "img_0004" : "jp";
    for (auto _ : bench) {
        bench.PauseTiming();
        w.state.filter = before;
        w.frame();
        w.state.filter = before + (bench.range(0) == 0 ? "2" : "g");
        bench.ResumeTiming();
        w.frame();
    }
    report_matches(bench);
}

// The first filtered frame after an archive was opened: every name is lower-cased once.
void BM_FrameFirstFilterAfterOpen(benchmark::State& bench) {
    Window& w = window();
    for (auto _ : bench) {
        bench.PauseTiming();
        w.state.filter.clear();
        ++w.state.archive_serial;  // as a new summary does
        w.frame();
        w.state.filter = "img_00042";
        bench.ResumeTiming();
        w.frame();
    }
    report_matches(bench);
}

// ---- Folders and sorting ----------------------------------------------------------------------

// The folder with this path ('/'-separated) in the browser's tree.
std::uint32_t folder_at(std::string_view path) {
    const quarn::app::ArchiveTree& tree = window().state.browser.tree();
    for (std::uint32_t i = 0; i < tree.folder_count(); ++i)
        if (tree.folder(i).path == path) return i;
    return 0;
}

// The folder of argument 0 (1,000 photos) or 1 (10,000 diary pages) and another of its size.
std::pair<std::uint32_t, std::uint32_t> folders_of_size(std::int64_t which) {
    if (which == 0) return {folder_at("Photos/2001/Trip 77"), folder_at("Photos/2002/Trip 123")};
    return {folder_at("Reisetagebuch"), folder_at("写真")};
}

// No filter, and the first folder of that size open.
Window& open_folder_of_size(std::int64_t which) {
    Window& w = window();
    w.state.filter.clear();
    w.frame();
    w.state.browser.enter(folders_of_size(which).first);
    w.frame();
    return w;
}

void report_rows(benchmark::State& bench) {
    bench.counters["rows"] = static_cast<double>(window().state.browser.row_count());
    bench.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}

// The first frame after an archive was opened: the folder tree over every name.
void BM_FrameFirstAfterOpen(benchmark::State& bench) {
    Window& w = window();
    w.state.filter.clear();
    for (auto _ : bench) {
        ++w.state.archive_serial;  // as a new summary does
        w.frame();
    }
    report_rows(bench);
}

// The first frame after a double-click opened another folder: its rows put in order.
void BM_FrameFolderOpened(benchmark::State& bench) {
    Window& w = window();
    w.state.filter.clear();
    w.frame();
    const auto [a, b] = folders_of_size(bench.range(0));
    bool flip = false;
    for (auto _ : bench) {
        flip = !flip;
        w.state.browser.enter(flip ? a : b);
        w.frame();
    }
    report_rows(bench);
}

// The first frame after a click on the Size header (the order turns round each time).
void BM_FrameSorted(benchmark::State& bench) {
    Window& w = open_folder_of_size(bench.range(0));
    for (auto _ : bench) {
        w.state.browser.sort_by(quarn::app::SortKey::Size);
        w.frame();
    }
    w.state.browser.sort_by(quarn::app::SortKey::Name);
    report_rows(bench);
}

// The worst case of sorting: nearly all 1,000,000 entries matched by the filter.
void BM_FrameSortedAllMatches(benchmark::State& bench) {
    Window& w = window();
    w.state.filter = "jpg";
    w.frame();
    for (auto _ : bench) {
        w.state.browser.sort_by(quarn::app::SortKey::Size);
        w.frame();
    }
    w.state.browser.sort_by(quarn::app::SortKey::Name);
    report_rows(bench);
    w.state.filter.clear();
}

// Scrolling a folder with the wheel over the list, down and back up.
void BM_FrameScrollFolder(benchmark::State& bench) {
    Window& w = open_folder_of_size(bench.range(0));
    ImGuiIO& io = ImGui::GetIO();
    int step = 0;
    for (auto _ : bench) {
        io.MousePos = ImVec2(400, 600);
        io.MouseWheel = (step++ / 200) % 2 == 0 ? -3.0f : 3.0f;
        w.frame();
    }
    io.MouseWheel = 0;
    report_rows(bench);
}

// A running reclaim: each frame a commit takes 50 more members from the end of the file,
// and the list, with nearly every entry matched by the filter (argument 1) or the top
// folder open (0), lets them go.
void BM_FrameReclaimCommits(benchmark::State& bench) {
    Window& w = window();
    w.state.filter = bench.range(0) == 1 ? "jpg" : "";
    w.frame();
    std::uint64_t left = kEntries;
    for (auto _ : bench) {
        left = left > 50 ? left - 50 : 0;
        w.state.reclaim_left = left;  // as each commit record sets it
        w.frame();
    }
    report_rows(bench);
    w.state.reclaim_left.reset();
    ++w.state.archive_serial;  // the archive read again
    w.state.filter.clear();
    w.frame();
}

// Argument 0: a filter with few matches; 1: a filter nearly every name matches.
BENCHMARK(BM_FrameWithoutFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSteadyFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFilterChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFilterTyped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFirstFilterAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(10);
// Argument 0: folders of 1,000 entries; 1: folders of 10,000.
BENCHMARK(BM_FrameFirstAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FrameFolderOpened)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSorted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameScrollFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSortedAllMatches)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FrameReclaimCommits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
