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

#include <algorithm>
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

#include "engine/reclaim_fixtures.hpp"
#include "support/temp_dir.hpp"

#include "close_request.hpp"
#include "image.hpp"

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
    std::string destination;
    std::string focus;  // the archive page's keyboard focus
    std::string filter;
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

std::optional<Frame> parse_frame(std::istream& in) {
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
        } else if (kind == "destination") {
            words.get();
            std::getline(words, frame.destination);
        } else if (kind == "focus") {
            words.get();
            std::getline(words, frame.focus);
        } else if (kind == "filter") {
            words.get();
            std::getline(words, frame.filter);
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

std::optional<Frame> read_frame(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    return parse_frame(in);
}

// A frame of the probe's frames.log, with the captures taken of it.
struct LoggedFrame {
    Frame frame;
    std::vector<std::string> captures;
};

// Every frame the probe logged, in order.
std::vector<LoggedFrame> read_frame_log(const fs::path& log) {
    std::ifstream in(log);
    std::vector<LoggedFrame> frames;
    std::string text;
    const auto close_frame = [&] {
        std::istringstream lines(text);
        if (auto frame = parse_frame(lines)) frames.push_back({std::move(*frame), {}});
        text.clear();
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("window ", 0) == 0 || line.rfind("captured ", 0) == 0) close_frame();
        if (line.rfind("captured ", 0) == 0) {
            if (!frames.empty()) frames.back().captures.push_back(line.substr(9));
            continue;
        }
        text += line + '\n';
    }
    close_frame();
    return frames;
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
    void click(const Frame& shown, std::string_view label, const std::string& how = "click 1") {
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
                "mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 " + how);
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
        // Keys held across a few frames: a text field reads them from the key state of a
        // frame, which a tap shorter than a slow frame would miss.
        xdotool("keydown ctrl keydown a sleep 0.15 keyup a keyup ctrl "
                "keydown BackSpace sleep 0.15 keyup BackSpace");
        if (!text.empty()) xdotool("type --delay 1 " + shell_quote(text));
        xdotool("sleep 0.1 keydown Tab sleep 0.15 keyup Tab");
    }

    void xdotool(const std::string& arguments) {
        const auto result =
            run_command("DISPLAY=" + m_display + " xdotool " + arguments + " 2>&1");
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.output;
    }

    // What a window manager's close button does: WM_DELETE_WINDOW to the window.
    void request_close(int line = __builtin_LINE()) {
        const unsigned long id = window_id();
        ASSERT_NE(id, 0u) << "closing at line " << line;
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

    // Closes the window while a job may still run: the window asks, and "Stop and
    // close" stops the job and closes; a job that ended first leaves nothing to ask.
    void close_during_job() {
        if (const auto ended = m_process->wait_for(0ms)) {
            ADD_FAILURE() << "the window ended by itself with " << *ended;
            return;
        }
        request_close();
        for (int turn = 0; turn < 3; ++turn) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until) {
                if (m_process->wait_for(0ms)) return;
                const auto frame = read_frame(m_out / "frame.txt");
                if (frame && frame->find("Stop and close") != nullptr) {
                    EXPECT_NE(frame->text_containing("A job is running. Stop it and close?"), nullptr);
                    click(*frame, "Stop and close");
                    // A job that ended just before the click takes the question with it
                    // (nothing is left to ask about): the window then stays, idle, and is
                    // closed again below.
                    const auto until_stopped = std::chrono::steady_clock::now() + 60s;
                    while (std::chrono::steady_clock::now() < until_stopped) {
                        if (const auto ended = m_process->wait_for(200ms)) {
                            EXPECT_EQ(*ended, 0);
                            return;
                        }
                        const auto now = read_frame(m_out / "frame.txt");
                        if (now && !now->busy && now->find("Stop and close") == nullptr &&
                            now->status != "Finishing a safe checkpoint before closing…")
                            break;
                    }
                    // Idle: closing after the job's end, or left open by a job that ended
                    // before the click.
                    if (const auto ended = m_process->wait_for(3s)) {
                        EXPECT_EQ(*ended, 0);
                        return;
                    }
                    break;
                }
                // Done before the question: an idle window closes at once, else close again.
                if (frame && !frame->busy) {
                    if (m_process->wait_for(3s)) return;
                    break;
                }
                nudge();
                std::this_thread::sleep_for(50ms);
            }
            request_close();
        }
        EXPECT_EQ(wait_exit(20s), 0);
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
        quarn::testing::write_file(script, "#!/bin/sh\ncat \"$1\" > '" + record +
                                               ".content' 2>/dev/null\nprintf '%s\\n' \"$@\" > '" + record +
                                               ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(root / "share/applications");
        quarn::testing::write_file(root / "share/applications/fake-file-manager.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Files\nExec=" +
                                       script.string() + " %f\nMimeType=inode/directory;text/plain;\n");
        fs::create_directories(root / "config");
        quarn::testing::write_file(root / "config/mimeapps.list",
                                   "[Default Applications]\ninode/directory=fake-file-manager.desktop\n"
                                   "text/plain=fake-file-manager.desktop\n");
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

// The row of the list with this name, if the frame shows it.
const Item* row(const Frame& f, std::string_view name) {
    return f.find(name);
}

// Writes a ZIP with Python's zipfile: `members` is the body of a loop over `count`, with
// the open archive as z and the index as i.
void python_zip(const fs::path& zip, const std::string& mode, int count, const std::string& members) {
    const std::string script =
        "import zipfile, os\n"
        "with zipfile.ZipFile(" + shell_quote(zip.string()) + ", 'w'" + mode + ") as z:\n"
        "    for i in range(" + std::to_string(count) + "):\n"
        "        " + members + "\n";
    const auto result = run_command("python3 -c " + shell_quote(script) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
}

// A stored ZIP of `count` files of 8 KiB in a folder with a Chinese name.
void make_archive(const fs::path& zip, int count) {
    python_zip(zip, "", count, "z.writestr('写真/旅行 %05d.bin' % i, os.urandom(8192))");
}

// What every scenario starts from: a display of its own, the probe's folder, and where
// the captures go (QUARN_E2E_SHOTS keeps them).
struct Scene {
    explicit Scene(const TempDir& dir)
        : out(dir / "probe"),
          shots(std::getenv("QUARN_E2E_SHOTS") ? fs::path(std::getenv("QUARN_E2E_SHOTS"))
                                               : dir.path()) {
        fs::create_directories(out);
    }
    VirtualDisplay display;
    fs::path out;
    fs::path shots;
};

bool idle_with(const Frame& f, std::string_view headline_start) {
    return !f.busy && f.headline.rfind(headline_start, 0) == 0;
}

// "Reclaim space" chosen and its confirmation ticked: the frame once the start button
// is enabled.
Frame choose_reclaim(Window& window, const Frame& shown) {
    window.click(shown, "Reclaim space");
    Frame cur = window.wait([](const Frame& f) { return f.find("I understand the ZIP will be changed.") != nullptr; },
                            10s, "confirmation box");
    window.click(cur, "I understand the ZIP will be changed.");
    return window.wait([](const Frame& f) {
        const Item* b = f.find("Extract & reclaim");
        return b != nullptr && b->enabled;
    }, 10s, "reclaim enabled");
}

// The value drawn under a figure's caption ("Files"), or empty.
std::string figure(const Frame& f, std::string_view caption) {
    for (std::size_t i = 0; i + 1 < f.items.size(); ++i)
        if (!f.items[i].control && f.items[i].label == caption) return f.items[i + 1].label;
    return {};
}

// Reclaim of members far larger unpacked than packed: a step ends once it has moved
// enough bytes, so a few members go at each cut. While the job runs, the list loses
// them from the end at every cut and the Files figure counts what is left, until the
// archive is empty.
TEST(EndToEndReclaim, TheListShrinksAtEveryStep) {
    if (!quarn::testing::have_program("xdotool") || !quarn::testing::have_program("Xvfb"))
        GTEST_SKIP() << "xdotool and Xvfb are installed by scripts/deps.sh test";
    TempDir dir;
    const fs::path zip = dir / "Zeros.zip";
    constexpr int kMembers = 8;
    std::vector<std::string> names;
    for (int i = 0; i < kMembers; ++i)
        names.push_back("zeros " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin");
    // 64 MiB of zeros each, four to a step: 512 MiB to write, from a ZIP of about 500 KB.
    python_zip(zip, ", zipfile.ZIP_DEFLATED", kMembers, "z.writestr('zeros %02d.bin' % i, bytes(64 << 20))");
    ASSERT_TRUE(fs::exists(zip));
    const Scene scene(dir);
    ASSERT_FALSE(scene.display.name().empty());
    const fs::path log = scene.out / "frames.log";
    quarn::testing::write_file(log, "");
    // Tall enough that the list shows every member.
    Window window(scene.display, scene.out, 1210, 1040, {zip.string()});
    // The rows shown are exactly the first `left` members, in file order.
    const auto shows_first = [&](const Frame& f, int left) {
        for (int i = 0; i < kMembers; ++i)
            if ((row(f, names[static_cast<std::size_t>(i)]) != nullptr) != (i < left)) return false;
        return true;
    };
    Frame cur = window.wait([&](const Frame& f) {
        return f.status == "Archive ready" && shows_first(f, kMembers);
    }, 30s, "every member listed");
    EXPECT_EQ(figure(cur, "Files"), std::to_string(kMembers));

    cur = choose_reclaim(window, cur);
    window.click(cur, "Extract & reclaim");
    cur = window.wait([](const Frame& f) { return f.busy; }, 20s, "reclaim running");

    // A capture between two cuts; a step is short, so it is taken again until one
    // shows such a frame.
    const fs::path between = scene.shots / "reclaim-between-steps.png";
    const auto between_cuts = [](const Frame& f) {
        const std::string files = figure(f, "Files");
        return f.busy && !files.empty() && files != "0" && files != std::to_string(kMembers);
    };
    bool captured = false;
    for (int turn = 0; turn < 20 && !captured; ++turn) {
        cur = window.wait([&](const Frame& f) { return !f.busy || between_cuts(f); }, 60s,
                          "a cut made, or the job ended");
        if (!cur.busy) break;
        window.capture(between);
        for (const LoggedFrame& logged : read_frame_log(log))
            if (std::find(logged.captures.begin(), logged.captures.end(), between.string()) !=
                logged.captures.end())
                captured = between_cuts(logged.frame);
    }
    EXPECT_TRUE(captured) << "no capture between two cuts";

    cur = window.wait([](const Frame& f) { return idle_with(f, "Unpacked. Room reclaimed."); }, 60s,
                      "reclaim completed");
    cur = window.wait([](const Frame& f) { return f.text_containing("Nothing is left to extract") != nullptr; },
                      10s, "empty archive note");
    EXPECT_EQ(figure(cur, "Files"), "0");
    window.capture(scene.shots / "reclaim-emptied.png");
    window.request_close();
    EXPECT_EQ(window.wait_exit(20s), 0);

    // Every frame from the job's start: the Files figure only falls, from full to empty,
    // the rows are the members it counts, and it stood between the two (so the archive
    // was cut more than once). A capture stalls the window for a moment, so a step may
    // pass unseen.
    std::vector<int> counts;
    bool started = false;
    for (const LoggedFrame& logged : read_frame_log(log)) {
        const Frame& f = logged.frame;
        const std::string files = figure(f, "Files");
        started = started || f.busy;
        if (!started || files.empty()) continue;
        const int left = std::stoi(files);
        EXPECT_TRUE(shows_first(f, left)) << "rows other than the first " << left;
        if (counts.empty() || counts.back() != left) counts.push_back(left);
    }
    ASSERT_FALSE(counts.empty());
    const std::string seen = ::testing::PrintToString(counts);
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend())) << seen;
    EXPECT_EQ(counts.front(), kMembers) << seen;
    EXPECT_EQ(counts.back(), 0) << seen;
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(),
                            [](int left) { return left > 0 && left < kMembers; }))
        << seen;
    // What is left is an empty ZIP (its end record), and every member is out in full.
    EXPECT_EQ(fs::file_size(zip), 22u);
    for (const std::string& name : names)
        EXPECT_EQ(fs::file_size(dir / "Zeros-unpacked" / name), 64u << 20) << name;
}

class EndToEnd : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EndToEnd, APersonUsesTheWindow) {
    if (!quarn::testing::have_program("xdotool") || !quarn::testing::have_program("Xvfb"))
        GTEST_SKIP() << "xdotool and Xvfb are installed by scripts/deps.sh test";
    const auto [width, height] = GetParam();
    TempDir dir;
    const fs::path zip = dir / "Holiday.zip";
    // Enough members that reclaim, which takes many at a time, is still running when the
    // person presses Stop (20,000 small files take about 2 s here).
    make_archive(zip, 20000);
    const Scene scene(dir);
    ASSERT_FALSE(scene.display.name().empty());
    const VirtualDisplay& display = scene.display;
    const fs::path& out = scene.out;
    const fs::path& shots = scene.shots;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);

    {
        // Opened from the command line; the Chinese names are drawn with real glyphs.
        Window window(display, out, width, height, {zip.string()});
        Frame cur = window.wait([](const Frame& f) { return f.archive && f.status == "Archive ready"; },
                              30s, "archive open");
        cur = window.wait([](const Frame& f) { return f.find("写真") != nullptr; }, 10s,
                          "the top folder listed");
        // Into the folder from the keyboard: a click picks the row, Enter opens it.
        window.click(cur, "写真");
        window.xdotool("sleep 0.2 key Return");
        cur = window.wait(
            [](const Frame& f) {
                const Item* name = f.text_containing("旅行 00000.bin");
                const Item* crumb = f.text_containing("写真");
                return name != nullptr && name->missing == 0 && crumb != nullptr &&
                       crumb->missing == 0;
            },
            10s, "Chinese names drawn");
        expect_fits(cur, "archive open");
        window.capture(shots / ("archive-cjk-" + size + ".png"));

        // Reclaim, confirmed, started and stopped.
        cur = choose_reclaim(window, cur);
        expect_fits(cur, "reclaim confirmed");
        // Largest names first: the rows in view are the members reclaim takes first.
        window.click(cur, "Name");
        cur = window.wait([](const Frame& f) { return row(f, "旅行 19999.bin") != nullptr; }, 10s,
                          "names from the last");
        window.click(cur, "Extract & reclaim");
        // Past the test of every member that comes before the first cut: a stop during
        // that test leaves no journal, and this scene is about resuming one.
        cur = window.wait([](const Frame& f) {
            return f.busy && f.find("Stop") != nullptr && f.text_containing("Testing ") == nullptr &&
                   f.text_containing(" of 20,000 files") != nullptr;
        }, 60s, "reclaim extracting");
        // Reclaim takes these members in one step here, so they leave the list together at
        // its cut; rows leaving one step at a time are the window state tests' to show.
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
            const Item* b = f.find("Resume reclaim");
            return b != nullptr && b->enabled;
        }, 10s, "resume enabled");
        window.click(cur, "Resume reclaim");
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
        cur = window.wait([](const Frame& f) { return f.text_containing("1 source item.") != nullptr; },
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
        const fs::path mine = dir / "Again-unpacked" / "Holiday-unpacked" / "写真" / "旅行 00007.bin";
        fs::create_directories(mine.parent_path());
        quarn::testing::write_file(mine, "mine");
        Window window(display, out, width, height, {again.string()},
                      private_desktop(dir / "desktop-without-files", false));
        Frame cur = window.wait([](const Frame& f) { return f.status == "Archive ready"; }, 30s,
                                "second archive open");
        // The folder already exists, so the window offers the next free one; typed in
        // by hand, the existing folder is used and its file is kept.
        window.type_into(cur, "##destination", (dir / "Again-unpacked").string());
        const std::string typed = (dir / "Again-unpacked").string();
        cur = window.wait([&](const Frame& f) {
            return f.destination == typed && f.find("Extract files") != nullptr;
        }, 10s, "the destination typed");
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
        window.close_during_job();
    }
}

bool above(const Frame& f, std::string_view a, std::string_view b) {
    const Item* x = row(f, a);
    const Item* y = row(f, b);
    return x != nullptr && y != nullptr && x->rect.y0 < y->rect.y0;
}

std::string extracted_names(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file()) names.push_back(fs::relative(item.path(), folder).string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += name + ";";
    return joined;
}

// The way out of a reclaim run that cannot go on: an archive whose run stopped at a
// checkpoint, opened in the window, "Abandon recovery…" pressed, the question read and
// first declined, then confirmed. The journal goes; the archive stays, byte for byte,
// a ZIP of the members not yet extracted that another reader opens; the extracted file
// stays; the window shows the archive as an ordinary one.
TEST(EndToEndAbandon, AStoppedReclaimIsAbandonedFromTheWindow) {
    if (!quarn::testing::have_program("xdotool") || !quarn::testing::have_program("Xvfb"))
        GTEST_SKIP() << "xdotool and Xvfb are installed by scripts/deps.sh test";
    TempDir dir;
    const fs::path zip = dir / "Letters.zip";
    const fs::path out = dir / "Letters-unpacked";
    {
        quarn::testing::Fixture fixture;
        fixture.file(quarn::testing::stored_member("2024/january.txt", "Dear January\n"),
                     "Dear January\n");
        fixture.file(quarn::testing::stored_member("2024/february.txt", "Dear February\n"),
                     "Dear February\n");
        fixture.file(quarn::testing::stored_member("photo.jpg", std::string(5000, 'p')),
                     std::string(5000, 'p'));
        fixture.file(quarn::testing::stored_member("read me first.txt", "Read me first.\n"),
                     "Read me first.\n");
        quarn::testing::write_zip(zip, fixture.plan);
        // Stopped once its first step (the last member) is committed, as Stop does.
        std::atomic<bool> cancel{false};
        const auto stopped = quarn::testing::reclaim(
            zip, out,
            [&](const engine::ProgressUpdate& u) {
                if (u.stage == engine::Stage::Commit) cancel = true;
            },
            cancel);
        ASSERT_EQ(quarn::testing::outcome_text(stopped), "outcome cancelled");
    }
    const fs::path journal = engine::journal_path_for(zip);
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_EQ(extracted_names(out), "read me first.txt;");
    const quarn::testing::Snapshot before = quarn::testing::snapshot(zip, out);

    const Scene scene(dir);
    ASSERT_FALSE(scene.display.name().empty());
    Window window(scene.display, scene.out, 1040, 740, {zip.string()});
    const auto abandon_enabled = [](const Frame& f) {
        const Item* b = f.find("Abandon recovery…");
        return !f.busy && b != nullptr && b->enabled;
    };
    Frame cur = window.wait([&](const Frame& f) {
        return f.status == "Recovery available" && abandon_enabled(f);
    }, 30s, "opened with a journal");
    EXPECT_EQ(cur.find("Test archive integrity"), nullptr);

    // The question says what stays where; keeping the journal changes nothing.
    const auto asked = [](const Frame& f) {
        return f.find("Abandon recovery") != nullptr && f.find("Keep the journal") != nullptr;
    };
    window.click(cur, "Abandon recovery…");
    cur = window.wait(asked, 10s, "the question");
    EXPECT_NE(cur.text_containing("Abandon this reclaim run?"), nullptr);
    EXPECT_NE(cur.text_containing("The archive stays as a ZIP of the 3 members not yet extracted: " +
                                  zip.string()),
              nullptr);
    EXPECT_NE(cur.text_containing("The 1 member already extracted stays in: " + out.string()),
              nullptr);
    EXPECT_NE(cur.text_containing("the run cannot be resumed afterwards"), nullptr);
    expect_fits(cur, "abandon question");
    window.capture(scene.shots / "abandon-question.png");
    window.click(cur, "Keep the journal");
    cur = window.wait([&](const Frame& f) { return !asked(f) && abandon_enabled(f); }, 10s,
                      "the question declined");
    EXPECT_EQ(quarn::testing::snapshot(zip, out), before);

    window.click(cur, "Abandon recovery…");
    cur = window.wait(asked, 10s, "the question again");
    window.click(cur, "Abandon recovery");
    cur = window.wait([](const Frame& f) {
        return !f.busy && f.status == "Archive ready" && f.find("Test archive integrity") != nullptr &&
               row(f, "2024") != nullptr && row(f, "photo.jpg") != nullptr;
    }, 20s, "the archive reopened as an ordinary one");
    EXPECT_EQ(cur.find("Abandon recovery…"), nullptr);
    EXPECT_EQ(row(cur, "read me first.txt"), nullptr);
    EXPECT_FALSE(cur.attention) << cur.headline;
    expect_fits(cur, "abandoned");
    // The folder holding the extracted file is kept out of the next extraction's way.
    cur = window.wait([&](const Frame& f) {
        return f.destination == (dir / "Letters-unpacked (2)").string();
    }, 10s, "the next free destination");
    window.capture(scene.shots / "abandon-done.png");

    EXPECT_FALSE(fs::exists(journal));
    quarn::testing::Snapshot expected = before;
    expected.journal.reset();
    EXPECT_EQ(quarn::testing::snapshot(zip, out), expected);
    EXPECT_EQ(quarn::testing::stale_temporary_files(zip), 0u);
    // Another reader finds the three members intact.
    const auto listed = run_command(
        "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\nprint(*z.namelist(), sep=\";\")' " +
        shell_quote(zip.string()) + " 2>&1");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, "2024/january.txt;2024/february.txt;photo.jpg\n");

    window.request_close();
    EXPECT_EQ(window.wait_exit(20s), 0);
}

// The archive page as a browser, driven by pointer and keyboard: into a folder and
// back, ordering by a column, picking rows with Ctrl and Shift and extracting only
// those, the filter's matches, a file opened with the desktop's application from a
// private folder that goes with the window, and the row menu (its "Copy path" read back
// from the clipboard).
// The accent ring of the keyboard focus: accent pixels just above the control's top
// edge, across most of its width.
void expect_ring(const fs::path& png, const Frame& frame, std::string_view control) {
    const quarn::gui_test::Image image(png);
    ASSERT_TRUE(image.loaded()) << png;
    const Item* item = frame.find(control);
    ASSERT_NE(item, nullptr) << control;
    const quarn::gui_test::Rgb accent{188, 245, 130};
    int ring = 0;
    const int x0 = static_cast<int>(item->rect.x0) + 8;
    const int x1 = static_cast<int>(item->rect.x1) - 8;
    for (int y = static_cast<int>(item->rect.y0) - 5; y < static_cast<int>(item->rect.y0); ++y) {
        int in_line = 0;
        for (int x = x0; x < x1; ++x)
            in_line += image.at(x, y) == accent ? 1 : 0;
        ring = std::max(ring, in_line);
    }
    EXPECT_GT(ring, (x1 - x0) * 3 / 4) << control << " has no focus ring in " << png;
}

TEST(EndToEndBrowser, FoldersSortingPickingAndOpening) {
    if (!quarn::testing::have_program("xdotool") || !quarn::testing::have_program("Xvfb"))
        GTEST_SKIP() << "xdotool and Xvfb are installed by scripts/deps.sh test";
    TempDir dir;
    const fs::path zip = dir / "Mixed.zip";
    {
        const std::string script =
            "import zipfile\n"
            "with zipfile.ZipFile(" + shell_quote(zip.string()) + ", 'w') as z:\n"
            "    z.writestr('docs/readme.txt', 'read me')\n"
            "    z.writestr('docs/guide.txt', 'a guide')\n"
            "    z.writestr('photos/a.jpg', 'a' * 3000)\n"
            "    z.writestr('photos/b.jpg', 'b' * 1000)\n"
            "    z.writestr('photos/c.jpg', 'c' * 2000)\n"
            "    z.writestr('top.txt', 'top of the archive')\n";
        const auto made = run_command("python3 -c " + shell_quote(script) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const Scene scene(dir);
    ASSERT_FALSE(scene.display.name().empty());
    const VirtualDisplay& display = scene.display;
    const fs::path& out = scene.out;
    const fs::path& shots = scene.shots;
    const fs::path desktop = dir / "desktop";
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    std::vector<std::string> environment = private_desktop(desktop, true);
    environment.push_back("TMPDIR=" + temp.string());
    Window window(display, out, 1210, 840, {zip.string()}, environment);

    // The top: folders first, then the file.
    Frame cur = window.wait([](const Frame& f) {
        return f.status == "Archive ready" && row(f, "photos") != nullptr;
    }, 30s, "archive open");
    EXPECT_TRUE(above(cur, "docs", "photos"));
    EXPECT_TRUE(above(cur, "photos", "top.txt"));
    expect_fits(cur, "browser at the top");

    // A double-click enters a folder; the breadcrumb leads back.
    window.click(cur, "photos", "click --repeat 2 --delay 200 1");
    cur = window.wait([](const Frame& f) { return row(f, "a.jpg") != nullptr; }, 10s,
                      "inside photos");
    EXPECT_NE(cur.find("All files"), nullptr);
    EXPECT_TRUE(above(cur, "a.jpg", "b.jpg"));

    // The Size header orders smallest first; a second click largest first.
    window.click(cur, "Size");
    cur = window.wait([](const Frame& f) { return above(f, "b.jpg", "c.jpg") && above(f, "c.jpg", "a.jpg"); },
                      10s, "by size");
    window.click(cur, "Size");
    cur = window.wait([](const Frame& f) { return above(f, "a.jpg", "c.jpg") && above(f, "c.jpg", "b.jpg"); },
                      10s, "by size, largest first");

    // Click a.jpg, Shift+click b.jpg: the three rows from one to the other; Ctrl+click
    // c.jpg leaves it out again; the button says what it takes.
    window.click(cur, "a.jpg");
    cur = window.wait([](const Frame& f) { return f.find("Extract 1 selected") != nullptr; }, 10s,
                      "one picked");
    window.click(cur, "b.jpg", "keydown shift click 1 keyup shift");
    cur = window.wait([](const Frame& f) { return f.find("Extract 3 selected") != nullptr; }, 10s,
                      "three picked");
    window.click(cur, "c.jpg", "keydown ctrl click 1 keyup ctrl");
    cur = window.wait([](const Frame& f) { return f.find("Extract 2 selected") != nullptr; }, 10s,
                      "c.jpg left out");
    expect_fits(cur, "rows picked");
    window.capture(shots / "browser-picked.png");
    window.click(cur, "Extract 2 selected");
    cur = window.wait([](const Frame& f) { return idle_with(f, "All unpacked."); }, 30s,
                      "picked rows extracted");
    EXPECT_EQ(extracted_names(dir / "Mixed-unpacked"), "photos/a.jpg;photos/b.jpg;");
    // The used destination gives way to the next free one.
    cur = window.wait([&](const Frame& f) {
        return f.destination == (dir / "Mixed-unpacked (2)").string();
    }, 10s, "next free destination");

    // Backspace goes up a folder (the list has the keyboard since the clicks).
    window.xdotool("key BackSpace");
    cur = window.wait([](const Frame& f) { return row(f, "top.txt") != nullptr; }, 10s,
                      "back at the top");

    // Ctrl+A picks every row of the folder.
    window.click(cur, "docs");
    window.xdotool("sleep 0.1 key ctrl+a");
    cur = window.wait([](const Frame& f) { return f.find("Extract 3 selected") != nullptr; }, 10s,
                      "ctrl+a");

    // The filter searches the whole archive and shows full names.
    window.type_into(cur, "##filter", "guide");
    cur = window.wait([](const Frame& f) {
        return row(f, "docs/guide.txt") != nullptr && f.find("Extract 1 shown") != nullptr &&
               f.text_containing("1 match.") != nullptr;
    }, 10s, "filtered");
    expect_fits(cur, "filtered");
    window.capture(shots / "browser-filtered.png");
    window.type_into(cur, "##filter", "");
    cur = window.wait([](const Frame& f) { return row(f, "top.txt") != nullptr; }, 10s,
                      "filter cleared");

    // Tab from the list goes on to the setup's controls, Shift+Tab back through the list
    // to the filter, where typing lands; the control with the focus wears the accent ring.
    window.click(cur, "top.txt");
    window.xdotool("sleep 0.1 key Tab");
    cur = window.wait([](const Frame& f) { return f.focus == "destination"; }, 10s,
                      "tab to the destination");
    window.xdotool("key Tab");
    cur = window.wait([](const Frame& f) { return f.focus == "browse"; }, 10s, "tab to browse");
    window.capture(shots / "browser-tab-setup.png");
    expect_ring(shots / "browser-tab-setup.png", cur, "…");
    window.xdotool("key shift+Tab shift+Tab");
    cur = window.wait([](const Frame& f) { return f.focus == "list"; }, 10s, "back to the list");
    window.xdotool("key Down");  // the list has the arrows again
    cur = window.wait([](const Frame& f) { return f.find("Extract 1 selected") != nullptr; },
                      10s, "a row picked by the keyboard");
    window.xdotool("key shift+Tab");
    cur = window.wait([](const Frame& f) { return f.focus == "filter"; }, 10s, "to the filter");
    window.xdotool("sleep 0.2 type guide");
    cur = window.wait([](const Frame& f) {
        return f.filter == "guide" && row(f, "docs/guide.txt") != nullptr;
    }, 10s, "typed into the filter");
    window.capture(shots / "browser-tab-filter.png");
    expect_ring(shots / "browser-tab-filter.png", cur, "##filter");
    // Held across frames, as type_into does: a tap can fall between two slow frames.
    window.xdotool("keydown ctrl keydown a sleep 0.15 keyup a keyup ctrl "
                   "keydown BackSpace sleep 0.15 keyup BackSpace");
    cur = window.wait([](const Frame& f) { return f.filter.empty() && row(f, "top.txt") != nullptr; },
                      10s, "filter emptied from the keyboard");

    // A double-click on a file opens it with the desktop's application, from a
    // private folder of its own.
    window.click(cur, "top.txt", "click --repeat 2 --delay 200 1");
    ASSERT_TRUE(wait_for_file(desktop / "opened", 20s));
    const std::string opened = quarn::testing::read_file(desktop / "opened");
    EXPECT_EQ(opened.rfind(temp.string() + "/quarn-open-", 0), 0u) << opened;
    EXPECT_NE(opened.find("/top.txt\n"), std::string::npos) << opened;
    EXPECT_EQ(quarn::testing::read_file(desktop / "opened.content"), "top of the archive");
    const fs::path private_folder =
        temp / *fs::relative(opened.substr(0, opened.size() - 1), temp).begin();
    EXPECT_EQ(fs::status(private_folder).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    fs::remove(desktop / "opened");

    // The row menu: Open, Extract…, Copy path; Open opens the row's file. Keyboard:
    // Down to the next row and Enter open it too.
    cur = window.wait([](const Frame& f) { return !f.busy && row(f, "top.txt") != nullptr; }, 10s,
                      "idle again");
    window.click(cur, "top.txt", "click 3");
    cur = window.wait([](const Frame& f) {
        return f.find("Open") != nullptr && f.find("Extract…") != nullptr && f.find("Copy path") != nullptr;
    }, 10s, "row menu");
    window.capture(shots / "browser-menu.png");
    window.click(cur, "Open");
    ASSERT_TRUE(wait_for_file(desktop / "opened", 20s));
    fs::remove(desktop / "opened");
    cur = window.wait([](const Frame& f) { return !f.busy && row(f, "docs") != nullptr; }, 10s,
                      "idle after the menu");
    // "Copy path" puts the row's path in the archive on the clipboard.
    window.click(cur, "top.txt", "click 3");
    cur = window.wait([](const Frame& f) { return f.find("Copy path") != nullptr; }, 10s, "row menu again");
    window.click(cur, "Copy path");
    EXPECT_TRUE(quarn::testing::have_program("xclip")) << "xclip is installed by scripts/deps.sh test";
    std::string clipboard;
    for (int turn = 0; turn < 50 && clipboard != "top.txt"; ++turn) {
        std::this_thread::sleep_for(100ms);
        clipboard = run_command("DISPLAY=" + display.name() +
                                " timeout 5 xclip -selection clipboard -o 2>/dev/null").output;
    }
    EXPECT_EQ(clipboard, "top.txt");
    cur = window.wait([](const Frame& f) { return f.find("Copy path") == nullptr; }, 10s,
                      "menu closed");
    window.click(cur, "docs");
    window.xdotool("sleep 0.1 key Down Down Return");
    ASSERT_TRUE(wait_for_file(desktop / "opened", 20s));
    EXPECT_NE(quarn::testing::read_file(desktop / "opened").find("/top.txt"), std::string::npos);

    window.wait([](const Frame& f) { return !f.busy; }, 10s, "idle before closing");
    window.request_close();
    EXPECT_EQ(window.wait_exit(20s), 0);
    // The copies made for opening went with the window.
    EXPECT_TRUE(fs::is_empty(temp)) << extracted_names(temp);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EndToEnd,
                         ::testing::Values(std::pair{1040, 740}, std::pair{1210, 840}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& size) {
                             return std::to_string(size.param.first) + "x" +
                                    std::to_string(size.param.second);
                         });

}  // namespace
}  // namespace quarn
