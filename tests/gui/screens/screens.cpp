// quarn_screens: the README's pictures of the window, reproducible. Each scene runs the
// program's own window shell and capture around a state prepared here (an archive
// summary injected, the confirmation ticked, sources listed, activity rows), so no
// archive, engine or hidden option of quarn is involved.
//
// Usage: quarn_screens OUTPUT_DIR [SCENE...]   (all scenes when none is named)
// Run it on a virtual display larger than the window, so that the pointer (at the
// display's centre) hovers nothing, and that does not reset between the windows:
// xvfb-run -a -s '-screen 0 2600x1800x24 -noreset' ...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/page_rules.hpp"
#include "main/window_shell.hpp"

namespace {

using quarn::app::ActivityEntry;
using quarn::app::AppState;
using quarn::engine::ArchiveEntry;
using quarn::engine::ArchiveSummary;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// A holiday folder as a camera and a phone would leave it.
ArchiveSummary holiday_archive() {
    ArchiveSummary summary;
    summary.path = "/home/maria/Downloads/Holiday photos 2024.zip";
    summary.display_name = "Holiday photos 2024.zip";
    summary.format = quarn::engine::ArchiveFormat::Zip;
    summary.entries.push_back({"Holiday photos 2024/", 0, 0, true, false});
    summary.entries.push_back({"Holiday photos 2024/Beach/", 0, 0, true, false});
    for (int i = 0; i < 14; ++i) {
        const std::uint64_t size = (3 + static_cast<std::uint64_t>(i % 5)) * kMiB +
                                   311 * kKiB * static_cast<std::uint64_t>(i);
        summary.entries.push_back(
            {"Holiday photos 2024/Beach/IMG_" + std::to_string(4102 + i) + ".JPG", size,
             size - size / 40, false, false});
    }
    summary.entries.push_back({"Holiday photos 2024/Old town/", 0, 0, true, false});
    for (int i = 0; i < 9; ++i) {
        const std::uint64_t size = (4 + static_cast<std::uint64_t>(i % 3)) * kMiB +
                                   97 * kKiB * static_cast<std::uint64_t>(i);
        summary.entries.push_back(
            {"Holiday photos 2024/Old town/IMG_" + std::to_string(4230 + i) + ".JPG", size,
             size - size / 50, false, false});
    }
    summary.entries.push_back({"Holiday photos 2024/Videos/", 0, 0, true, false});
    summary.entries.push_back(
        {"Holiday photos 2024/Videos/Sunset over the harbour, long version with sound.mp4",
         412 * kMiB, 405 * kMiB, false, false});
    summary.entries.push_back(
        {"Holiday photos 2024/Videos/Kids on the pier.mp4", 96 * kMiB, 94 * kMiB, false, false});
    summary.entries.push_back(
        {"Holiday photos 2024/Route and bookings.pdf", 820 * kKiB, 702 * kKiB, false, false});
    summary.entries.push_back(
        {"Holiday photos 2024/Reisetagebuch – Sommer.txt", 18 * kKiB, 7 * kKiB, false, false});

    // Taken over a fortnight in July 2024, a few minutes apart.
    std::int64_t taken = std::int64_t{1'720'000'000} * 1'000'000'000;
    for (ArchiveEntry& entry : summary.entries) {
        taken += std::int64_t{431} * 60 * 1'000'000'000;
        entry.modified = taken;
    }
    for (const ArchiveEntry& entry : summary.entries) {
        if (entry.is_dir) {
            ++summary.folder_count;
            continue;
        }
        ++summary.file_count;
        summary.unpacked_size += entry.size;
        summary.archive_size += entry.compressed_size + 96;
        summary.largest_entry = std::max(summary.largest_entry, entry.size);
    }
    summary.archive_size += 22 + 80 * summary.entries.size();
    summary.original_size = summary.archive_size;
    summary.reclaim_compatible = true;
    return summary;
}

void archive_open(AppState& state) {
    quarn::app::apply_archive_summary(state, holiday_archive(), false);
}

// The archive's one top folder opened, as a double-click does.
void browsing(AppState& state) {
    archive_open(state);
    quarn::app::update_entry_filter(state);
    state.browser.enter(state.browser.tree().folder(0).folders.front());
}

// Inside the beach folder, largest first, three photos picked.
void picked_rows(AppState& state) {
    browsing(state);
    const auto& top = state.browser.tree().folder(state.browser.current());
    state.browser.enter(top.folders.front());
    state.browser.sort_by(quarn::app::SortKey::Size);
    state.browser.sort_by(quarn::app::SortKey::Size);
    state.browser.click(1, false, false);
    state.browser.click(3, true, false);
    state.browser.click(4, true, false);
}

// The filter searching the whole archive: full names from every folder.
void filtered(AppState& state) {
    archive_open(state);
    state.filter = "mp4";
}

void reclaim_confirmed(AppState& state) {
    archive_open(state);
    state.reclaim_mode = true;
    state.reclaim_confirmed = true;
}

void create_page(AppState& state) {
    state.page = quarn::app::Page::CreateArchive;
    quarn::app::add_sources(
        state,
        {"/home/maria/Pictures/Holiday photos 2024", "/home/maria/Documents/Tax returns 2023",
         "/home/maria/Documents/notes.txt", "/home/maria/Music/Road trip playlist.m3u"});
    state.create_output = "/home/maria/Desktop/Backup.zip";
}

// Three finished jobs, newest first, and the card of the last one.
void activity_page(AppState& state) {
    archive_open(state);
    state.page = quarn::app::Page::Activity;
    state.activity = {
        ActivityEntry{"14:32:08", "Create", "Backup.zip", "Completed"},
        ActivityEntry{"14:21:45", "Reclaim", "Holiday photos 2024.zip", "Stopped"},
        ActivityEntry{"14:18:02", "Test", "Holiday photos 2024.zip", "Completed"},
    };
    state.job_kind = quarn::app::JobKind::Create;
    state.headline = "Your ZIP is ready  —  4 files in 1.2s";
    quarn::engine::ProgressUpdate end;
    end.stage = quarn::engine::Stage::Completed;
    end.name = "/home/maria/Desktop";
    end.current = end.total = 4;
    end.bytes_done = end.bytes_total = 61 * kMiB;
    state.progress = end;
    state.status = "Complete";
}

void how_it_works(AppState& state) {
    archive_open(state);
    state.show_how_it_works = true;
}

struct Scene {
    std::string_view name;
    std::function<void(AppState&)> prepare;
};

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all = {
        {"extract-page", [](AppState&) {}},       {"archive-page", browsing},
        {"archive-picked", picked_rows},          {"archive-filtered", filtered},
        {"reclaim-confirmed", reclaim_confirmed}, {"create-page", create_page},
        {"activity-page", activity_page},         {"how-it-works", how_it_works},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Usage: quarn_screens OUTPUT_DIR [SCENE...]\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::vector<std::string_view> wanted(argv + 2, argv + argc);
    int status = 0;
    for (const Scene& scene : scenes()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), scene.name) == wanted.end())
            continue;
        quarn::main::LaunchOptions options;
        options.screenshot_path = (folder / (std::string(scene.name) + ".png")).string();
        quarn::main::WindowHooks hooks;
        hooks.prepare = scene.prepare;
        if (quarn::main::run_window(options, hooks) != 0) status = 1;
    }
    return status;
}
