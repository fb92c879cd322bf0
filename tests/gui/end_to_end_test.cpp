// The window driven as a person drives it: a virtual display, the program's own window
// (quarn_probe, which also reports what every frame put on screen), and real pointer
// and keyboard input through xdotool. A scenario at the smallest and at the default
// window size opens an archive from the command line, starts a reclaim, stops it,
// reopens the archive and resumes, empties it, creates a ZIP, extracts into a folder
// that already holds a file, and closes the window during a job. In every state it
// checks that each control and text lies inside its card and the window, and that the
// archive's Chinese names are drawn without the replacement glyph.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "close_request.hpp"

extern char** environ;

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::TempDir;

// ---- Processes ---------------------------------------------------------------------------

class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            int stdout_fd = -1) {
        // The extra variables replace inherited ones of the same name.
        const auto overridden = [&](std::string_view entry) {
            const std::string_view name = entry.substr(0, entry.find('=') + 1);
            for (const std::string& extra : extra_env)
                if (extra.rfind(name, 0) == 0) return true;
            return false;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (!overridden(*e)) env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(devnull);
    }
    ~Process() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            wait_for(5s);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return m_pid > 0; }
    // The exit status once the process ended within `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(20ms);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// A virtual display of its own, with the number the server chose.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_server = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24",
                                     "-nolisten", "tcp", "-noreset"},
            std::vector<std::string>{}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) m_name = ":" + number;
    }
    const std::string& name() const { return m_name; }

private:
    std::unique_ptr<Process> m_server;
    std::string m_name;
};

// ---- What a frame showed ------------------------------------------------------------------

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float cx() const { return (x0 + x1) / 2; }
    float cy() const { return (y0 + y1) / 2; }
    bool contains(const Rect& r, float slack = 1.0f) const {
        return r.x0 >= x0 - slack && r.y0 >= y0 - slack && r.x1 <= x1 + slack && r.y1 <= y1 + slack;
    }
};

struct Item {
    bool control = false;
    bool enabled = true;
    int card = -1;
    bool scrolls = false;
    int missing = 0;
    Rect rect;
    Rect clip;
    std::string label;
};

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    bool busy = false;
    int kind = 0;
    bool archive = false;
    bool attention = false;
    std::string status;
    std::string headline;
    std::vector<Rect> cards;
    std::vector<Item> items;

    const Item* find(std::string_view label, bool control = true) const {
        for (const Item& item : items)
            if (item.control == control && item.label == label) return &item;
        return nullptr;
    }
    const Item* text_containing(std::string_view part) const {
        for (const Item& item : items)
            if (!item.control && item.label.find(part) != std::string::npos) return &item;
        return nullptr;
    }
};

Rect read_rect(std::istream& in) {
    Rect r;
    in >> r.x0 >> r.y0 >> r.x1 >> r.y1;
    return r;
}

std::optional<Frame> read_frame(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Frame frame;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "window") {
            words >> frame.x >> frame.y >> frame.width >> frame.height;
        } else if (kind == "state") {
            int busy = 0, page = 0, archive = 0, attention = 0;
            words >> busy >> frame.kind >> page >> archive >> attention;
            frame.busy = busy != 0;
            frame.archive = archive != 0;
            frame.attention = attention != 0;
            words.get();
            std::getline(words, frame.status);
        } else if (kind == "headline") {
            words.get();
            std::getline(words, frame.headline);
        } else if (kind == "card") {
            int index = 0;
            words >> index;
            frame.cards.push_back(read_rect(words));
        } else if (kind == "control" || kind == "text") {
            Item item;
            item.control = kind == "control";
            int enabled = 0, scrolls = 0;
            words >> enabled >> item.card >> scrolls >> item.missing;
            item.enabled = enabled != 0;
            item.scrolls = scrolls != 0;
            item.rect = read_rect(words);
            item.clip = read_rect(words);
            words.get();
            std::getline(words, item.label);
            frame.items.push_back(std::move(item));
        }
    }
    if (frame.width == 0) return std::nullopt;
    return frame;
}

// ---- The window under test ---------------------------------------------------------------

class Window {
public:
    Window(const VirtualDisplay& display, const fs::path& out, int width, int height,
           const std::vector<std::string>& arguments, std::vector<std::string> environment = {})
        : m_display(display.name()), m_out(out) {
        fs::remove(out / "frame.txt");
        std::vector<std::string> argv = {std::string(QUARN_BINARY_DIR) + "/quarn_probe",
                                         out.string(), std::to_string(width),
                                         std::to_string(height)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        environment.push_back("DISPLAY=" + m_display);
        m_process = std::make_unique<Process>(argv, environment);
    }

    // Waits for a frame that satisfies `ready`; the last frame seen otherwise.
    Frame wait(const std::function<bool(const Frame&)>& ready, std::chrono::seconds limit = 30s,
               const char* what = "") {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::optional<Frame> frame;
        while (std::chrono::steady_clock::now() < until) {
            frame = read_frame(m_out / "frame.txt");
            if (frame && ready(*frame)) return *frame;
            // Moving the pointer a pixel makes the window draw a frame.
            nudge();
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "timed out waiting for: " << what
                      << (frame ? "; status " + frame->status : std::string("; no frame"));
        return frame.value_or(Frame{});
    }

    // Moves the pointer onto the control and clicks it (a moved pointer clicks at once);
    // a control scrolled out of view is first scrolled in with the wheel, as a person would.
    void click(const Frame& shown, std::string_view label) {
        Frame frame = shown;
        const Item* item = frame.find(label);
        ASSERT_NE(item, nullptr) << "no control " << label;
        for (int turn = 0; turn < 40 && item != nullptr && !item->clip.contains(item->rect); ++turn) {
            const int x = frame.x + static_cast<int>(item->clip.cx());
            const int y = frame.y + static_cast<int>(item->clip.cy());
            const bool below = item->rect.y1 > item->clip.y1;
            xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                    (below ? "5" : "4"));
            std::this_thread::sleep_for(100ms);
            if (auto next = read_frame(m_out / "frame.txt")) frame = std::move(*next);
            item = frame.find(label);
        }
        ASSERT_NE(item, nullptr) << "no control " << label;
        const int x = frame.x + static_cast<int>(item->rect.cx());
        const int y = frame.y + static_cast<int>(item->rect.cy());
        xdotool("mousemove " + std::to_string(x - 3) + " " + std::to_string(y) + " sleep 0.05 " +
                "mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 click 1");
    }

    // Clicks into a text field, waits until it is being edited (it then no longer shows
    // its own shortened text), replaces its text and leaves it with Tab.
    void type_into(const Frame& frame, std::string_view field, const std::string& text) {
        const Item* control = frame.find(field);
        ASSERT_NE(control, nullptr) << "no field " << field;
        const Rect rect = control->rect;
        click(frame, field);
        wait(
            [&](const Frame& f) {
                for (const Item& item : f.items)
                    if (!item.control && std::abs(item.rect.x0 - rect.x0) < 1 &&
                        std::abs(item.rect.y0 - rect.y0) < 1)
                        return false;
                return true;
            },
            10s, "the field being edited");
        xdotool("key ctrl+a BackSpace type --delay 1 " + shell_quote(text));
        xdotool("sleep 0.1 key Tab");
    }

    void xdotool(const std::string& arguments) {
        const auto result =
            run_command("DISPLAY=" + m_display + " xdotool " + arguments + " 2>&1");
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.output;
    }

    // What a window manager's close button does: WM_DELETE_WINDOW to the window.
    void request_close() {
        const unsigned long id = window_id();
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(send_close_request(m_display, id));
    }

    // What a file manager does when a file is dragged onto the window and let go: an XDND
    // offer of its URI, then the drop, at the middle of the window.
    void drop(const Frame& frame, const fs::path& path) {
        const unsigned long id = window_id();
        ASSERT_NE(id, 0u);
        const auto result = run_command(
            "DISPLAY=" + m_display + " " + shell_quote(std::string(QUARN_BINARY_DIR) + "/xdnd_drop") +
            " " + std::to_string(id) + " " + std::to_string(frame.width / 2) + " " +
            std::to_string(frame.height / 2) + " " + shell_quote(path.string()) + " 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
    }

    void capture(const fs::path& png) {
        fs::remove(png);
        quarn::testing::write_file(m_out / "capture.tmp", png.string() + "\n");
        fs::rename(m_out / "capture.tmp", m_out / "capture");
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(png) && std::chrono::steady_clock::now() < until) {
            nudge();
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(fs::exists(png));
    }

    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        return m_process->wait_for(limit);
    }

private:
    unsigned long window_id() {
        const auto found = run_command("DISPLAY=" + m_display +
                                       " xdotool search --name 'Quarn' 2>/dev/null | head -1");
        return std::stoul(found.output.empty() ? "0" : found.output);
    }

    void nudge() {
        (void)run_command("DISPLAY=" + m_display + " xdotool mousemove_relative -- 1 0 " +
                          "mousemove_relative -- -1 0 >/dev/null 2>&1");
    }

    std::string m_display;
    fs::path m_out;
    std::unique_ptr<Process> m_process;
};

// Every control and text lies inside the window, inside its card, and inside the area
// that clips it; in a scroll area, that area lies inside its card and the window.
void expect_fits(const Frame& frame, const std::string& state) {
    SCOPED_TRACE(state + " at " + std::to_string(frame.width) + "x" +
                 std::to_string(frame.height));
    const Rect window{0, 0, static_cast<float>(frame.width), static_cast<float>(frame.height)};
    ASSERT_FALSE(frame.items.empty());
    for (const Item& item : frame.items) {
        const Rect& card = item.card >= 0 && item.card < static_cast<int>(frame.cards.size())
                               ? frame.cards[static_cast<std::size_t>(item.card)]
                               : window;
        EXPECT_TRUE(window.contains(card)) << "card of " << item.label;
        if (item.scrolls) {
            EXPECT_TRUE(window.contains(item.clip)) << "scroll area of " << item.label;
            EXPECT_TRUE(card.contains(item.clip)) << "scroll area of " << item.label;
        } else {
            EXPECT_TRUE(window.contains(item.rect)) << item.label;
            EXPECT_TRUE(card.contains(item.rect)) << item.label << " outside its card";
            EXPECT_TRUE(item.clip.contains(item.rect)) << item.label << " cut off";
        }
    }
}

// A desktop of its own for the window's "Open folder": only the applications and
// defaults under `root` (XDG folders), and with `file_manager` a fake one registered as
// the default for folders, which writes the folder it was given to `root`/opened.
std::vector<std::string> private_desktop(const fs::path& root, bool file_manager) {
    fs::create_directories(root);
    if (file_manager) {
        const fs::path script = root / "fake-file-manager";
        const std::string record = (root / "opened").string();
        quarn::testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record +
                                               ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(root / "share/applications");
        quarn::testing::write_file(root / "share/applications/fake-file-manager.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Files\nExec=" +
                                       script.string() + " %f\nMimeType=inode/directory;\n");
        fs::create_directories(root / "config");
        quarn::testing::write_file(root / "config/mimeapps.list",
                                   "[Default Applications]\ninode/directory=fake-file-manager.desktop\n");
    }
    return {"XDG_DATA_DIRS=" + (root / "share").string(),
            "XDG_DATA_HOME=" + (root / "data-home").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_CONFIG_DIRS=" + (root / "etc").string(), "XDG_CURRENT_DESKTOP=",
            "GIO_USE_VFS=local"};
}

bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    return fs::exists(file);
}

// A stored ZIP of `count` files of 24 KiB in a folder with a Chinese name.
void make_archive(const fs::path& zip, int count) {
    const std::string script =
        "import zipfile, os\n"
        "with zipfile.ZipFile(" + shell_quote(zip.string()) + ", 'w') as z:\n"
        "    for i in range(" + std::to_string(count) + "):\n"
        "        z.writestr('写真/旅行 %03d.bin' % i, os.urandom(24576))\n";
    const auto result = run_command("python3 -c " + shell_quote(script) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
}

bool idle_with(const Frame& f, std::string_view headline_start) {
    return !f.busy && f.headline.rfind(headline_start, 0) == 0;
}

class EndToEnd : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EndToEnd, APersonUsesTheWindow) {
    if (!quarn::testing::have_program("xdotool") || !quarn::testing::have_program("Xvfb"))
        GTEST_SKIP() << "xdotool and Xvfb are installed by scripts/deps.sh test";
    const auto [width, height] = GetParam();
    TempDir dir;
    const fs::path zip = dir / "Holiday.zip";
    // Enough members that reclaim, which takes many at a time, is still running when the
    // person presses Stop.
    make_archive(zip, 2000);
    const VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    const fs::path out = dir / "probe";
    fs::create_directories(out);
    const fs::path shots = std::getenv("QUARN_E2E_SHOTS") ? fs::path(std::getenv("QUARN_E2E_SHOTS"))
                                                          : dir.path();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);

    {
        // Opened from the command line; the Chinese names are drawn with real glyphs.
        Window window(display, out, width, height, {zip.string()});
        Frame cur = window.wait([](const Frame& f) { return f.archive && f.status == "Archive ready"; },
                              30s, "archive open");
        cur = window.wait(
            [](const Frame& f) {
                const Item* name = f.text_containing("写真/旅行 000.bin");
                return name != nullptr && name->missing == 0;
            },
            10s, "Chinese names drawn");
        expect_fits(cur, "archive open");
        window.capture(shots / ("archive-cjk-" + size + ".png"));

        // Reclaim, confirmed, started and stopped.
        window.click(cur, "Reclaim space");
        cur = window.wait([](const Frame& f) { return f.find("I understand the ZIP will be changed.") != nullptr; },
                        10s, "confirmation box");
        window.click(cur, "I understand the ZIP will be changed.");
        cur = window.wait([](const Frame& f) {
            const Item* b = f.find("Extract & reclaim");
            return b != nullptr && b->enabled;
        }, 10s, "reclaim enabled");
        expect_fits(cur, "reclaim confirmed");
        window.click(cur, "Extract & reclaim");
        cur = window.wait([](const Frame& f) { return f.busy && f.find("Stop") != nullptr; }, 20s,
                        "reclaim running");
        expect_fits(cur, "reclaim running");
        window.capture(shots / ("running-job-" + size + ".png"));
        window.click(cur, "Stop");
        cur = window.wait([](const Frame& f) { return idle_with(f, "Stopped safely"); }, 60s,
                        "reclaim stopped");
        cur = window.wait([](const Frame& f) { return f.status == "Recovery available"; }, 10s,
                        "recovery available");
        expect_fits(cur, "reclaim stopped with a journal");
        window.request_close();
        EXPECT_EQ(window.wait_exit(20s), 0);
    }
    {
        // Reopened: the journal is found, the reclaim resumes and empties the archive.
        const fs::path desktop = dir / "desktop-with-files";
        Window window(display, out, width, height, {zip.string()},
                      private_desktop(desktop, true));
        Frame cur = window.wait([](const Frame& f) { return f.status == "Recovery available"; },
                              30s, "reopened with a journal");
        expect_fits(cur, "recovery available");
        window.click(cur, "I understand the ZIP will be changed.");
        cur = window.wait([](const Frame& f) {
            const Item* b = f.find("Extract & reclaim");
            return b != nullptr && b->enabled;
        }, 10s, "resume enabled");
        window.click(cur, "Extract & reclaim");
        cur = window.wait([](const Frame& f) { return idle_with(f, "Unpacked. Room reclaimed."); },
                        90s, "reclaim completed");
        cur = window.wait([](const Frame& f) { return f.text_containing("Nothing is left to extract") != nullptr; },
                        10s, "empty archive note");
        expect_fits(cur, "archive emptied by reclaim");
        const Item* extract = cur.find("Extract files");
        if (extract != nullptr) {
            EXPECT_FALSE(extract->enabled);
        }

        // "Open folder" starts the desktop's default file manager with the destination.
        cur = window.wait([](const Frame& f) { return f.find("Open folder") != nullptr; }, 10s,
                          "open folder shown");
        window.click(cur, "Open folder");
        EXPECT_TRUE(wait_for_file(desktop / "opened", 20s));
        EXPECT_EQ(quarn::testing::read_file(desktop / "opened"),
                  (dir / "Holiday-unpacked").string() + "\n");

        // The extracted folder, dropped on the window as a file manager drops it, opens
        // the create page with it listed, and becomes a new ZIP.
        window.drop(cur, dir / "Holiday-unpacked");
        cur = window.wait([](const Frame& f) { return f.find("Add folder") != nullptr; }, 10s,
                        "create page");
        cur = window.wait([](const Frame& f) { return f.text_containing("1 source items") != nullptr; },
                        20s, "a source listed");
        expect_fits(cur, "create page with a source");
        window.type_into(cur, "##output", (dir / "Again.zip").string());
        cur = window.wait([](const Frame& f) {
            const Item* b = f.find("Create ZIP");
            return b != nullptr && b->enabled;
        }, 10s, "create enabled");
        window.click(cur, "Create ZIP");
        cur = window.wait([](const Frame& f) { return idle_with(f, "Your ZIP is ready"); }, 60s,
                        "ZIP created");
        expect_fits(cur, "create finished");
        EXPECT_TRUE(fs::exists(dir / "Again.zip"));
        window.request_close();
        EXPECT_EQ(window.wait_exit(20s), 0);
    }
    {
        // Extracting into a folder that already holds one of the files: the banner, and
        // the card of the failed job. Then a job the window is closed during.
        const fs::path again = dir / "Again.zip";
        const fs::path mine = dir / "Again-unpacked" / "Holiday-unpacked" / "写真" / "旅行 007.bin";
        fs::create_directories(mine.parent_path());
        quarn::testing::write_file(mine, "mine");
        Window window(display, out, width, height, {again.string()},
                      private_desktop(dir / "desktop-without-files", false));
        Frame cur = window.wait([](const Frame& f) { return f.status == "Archive ready"; }, 30s,
                                "second archive open");
        window.click(cur, "Extract files");
        cur = window.wait([](const Frame& f) { return !f.busy && f.attention && f.headline == "Could not finish"; },
                          30s, "extraction refused");
        expect_fits(cur, "attention banner and job card");
        window.capture(shots / ("banner-" + size + ".png"));
        EXPECT_EQ(quarn::testing::read_file(mine), "mine");

        // No application handles folders on this desktop: "Open folder" says so.
        window.click(cur, "Open folder");
        cur = window.wait([](const Frame& f) {
            return f.text_containing(
                       "Could not open folder: No application is registered as handling this file") !=
                   nullptr;
        }, 10s, "open folder refused");
        expect_fits(cur, "open folder refused");

        // Closed while a job runs: the window waits for the job's safe stop, then closes.
        cur = window.wait([](const Frame& f) {
            const Item* b = f.find("Test archive integrity");
            return b != nullptr && b->enabled;
        }, 10s, "test enabled");
        window.click(cur, "Test archive integrity");
        window.request_close();
        EXPECT_EQ(window.wait_exit(60s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EndToEnd,
                         ::testing::Values(std::pair{1040, 740}, std::pair{1210, 840}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& size) {
                             return std::to_string(size.param.first) + "x" +
                                    std::to_string(size.param.second);
                         });

}  // namespace
}  // namespace quarn
