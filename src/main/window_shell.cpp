// Sections: start-up failures and the icon; the shell (toolkit commands, input,
// waiting, capture); the frame loop; run_window.
#include "main/window_shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include "app/frame.hpp"
#include "app/fonts.hpp"
#include "app/jobs.hpp"
#include "app/pointer_guard.hpp"
#include "app/style.hpp"
#include "app/toolkit.hpp"
#include "main/embedded_icon.hpp"
#include "main/window_fit.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/fonts.hpp"
#include "platform/filesystem.hpp"

namespace quarn::main {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Quarn — Unpack. Make room.";
constexpr int kWidth = 1210;
constexpr int kHeight = 840;
constexpr int kMinWidth = 1040;
constexpr int kMinHeight = 740;
// After any input the toolkit needs a frame or two to settle (hover, release, popups).
constexpr int kFramesAfterInput = 2;
// A focused text field keeps its cursor blinking.
constexpr auto kCaretBlink = 530ms;

// ---- Start-up failures and the icon --------------------------------------------------

// The last error GLFW reported, for the start-up failure message.
std::string& glfw_error() {
    static std::string text;
    return text;
}

void on_glfw_error(int, const char* description) {
    glfw_error() = description != nullptr ? description : "";
}

int startup_failure(const char* fallback) {
    const std::string& reported = glfw_error();
    std::fprintf(stderr, "Quarn could not start: %s\n",
                 reported.empty() ? fallback : reported.c_str());
    return 1;
}

struct FreeImage {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

struct Icon {
    int width = 0;
    int height = 0;
    std::unique_ptr<stbi_uc, FreeImage> pixels;
};

// The built-in icon always decodes; when it does not, the build itself is broken.
Icon decode_icon() {
    Icon icon;
    int channels = 0;
    icon.pixels.reset(stbi_load_from_memory(assets::quarn_icon_png,
                                            static_cast<int>(assets::quarn_icon_png_size),
                                            &icon.width, &icon.height, &channels, 4));
    if (!icon.pixels) {
        std::fputs("Embedded icon\n", stderr);
        std::abort();
    }
    return icon;
}

platform::DialogFilter to_dialog_filter(const app::FileFilter& filter) {
    return platform::DialogFilter{filter.name, filter.extensions};
}

app::Key key_of(int glfw_key) {
    switch (glfw_key) {
        case GLFW_KEY_O:
            return app::Key::O;
        case GLFW_KEY_F1:
            return app::Key::F1;
        case GLFW_KEY_ESCAPE:
            return app::Key::Escape;
        case GLFW_KEY_1:
        case GLFW_KEY_KP_1:
            return app::Key::Digit1;
        case GLFW_KEY_2:
        case GLFW_KEY_KP_2:
            return app::Key::Digit2;
        case GLFW_KEY_3:
        case GLFW_KEY_KP_3:
            return app::Key::Digit3;
        case GLFW_KEY_UP:
            return app::Key::Up;
        case GLFW_KEY_DOWN:
            return app::Key::Down;
        case GLFW_KEY_PAGE_UP:
            return app::Key::PageUp;
        case GLFW_KEY_PAGE_DOWN:
            return app::Key::PageDown;
        case GLFW_KEY_HOME:
            return app::Key::Home;
        case GLFW_KEY_END:
            return app::Key::End;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER:
            return app::Key::Enter;
        case GLFW_KEY_BACKSPACE:
            return app::Key::Backspace;
        case GLFW_KEY_A:
            return app::Key::A;
        case GLFW_KEY_TAB:
            return app::Key::Tab;
        case GLFW_KEY_SPACE:
            return app::Key::Space;
        default:
            return app::Key::Other;
    }
}

// The back buffer as 8-bit RGBA rows, top row first, fully opaque.
app::CapturedImage read_back_buffer(int width, int height) {
    app::CapturedImage image;
    if (width <= 0 || height <= 0) return image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const std::size_t row = image.width * 4u;
    std::vector<std::uint8_t> bottom_up(row * image.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    image.rgba.resize(bottom_up.size());
    for (std::size_t y = 0; y < image.height; ++y) {
        const auto from =
            bottom_up.begin() + static_cast<std::ptrdiff_t>((image.height - 1 - y) * row);
        std::copy_n(from, row, image.rgba.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        image.rgba[i] = 255;
    return image;
}

// ---- The shell ---------------------------------------------------------------------------

// The toolkit the frame loop talks to: collects GLFW's input between frames and
// carries out the frame's commands.
class Shell final : public app::Toolkit {
public:
    // Installs the shell's callbacks; the ImGui backend, initialised afterwards, chains
    // its own in front of them.
    Shell(GLFWwindow* window, const WindowHooks& hooks)
        : m_window(window), m_hooks(hooks), m_context([] { glfwPostEmptyEvent(); }) {
        glfwSetWindowUserPointer(window, this);
        glfwSetKeyCallback(window, &Shell::on_key);
        glfwSetDropCallback(window, &Shell::on_drop);
        glfwSetWindowCloseCallback(window, &Shell::on_close);
    }
    ~Shell() override { m_context.disconnect(); }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    app::ContextHandle context() const override { return m_context; }
    void send_close() override { m_close_command = true; }
    void cancel_close() override { m_close_cancelled = true; }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        const Clock::time_point at = Clock::now() + delay;
        if (!m_repaint_at || at < *m_repaint_at) m_repaint_at = at;
    }
    void request_capture() override { m_capture_requested = true; }

    Result<std::optional<std::string>> pick_file(const app::FileFilter& filter) override {
        return platform::pick_file(to_dialog_filter(filter));
    }
    Result<std::vector<std::string>> pick_files() override { return platform::pick_files(); }
    Result<std::optional<std::string>> pick_folder(std::string_view start) override {
        return platform::pick_folder(start);
    }
    Result<std::optional<std::string>> pick_save_path(std::string_view suggested_name,
                                                      const app::FileFilter& filter) override {
        return platform::pick_save_path(suggested_name, to_dialog_filter(filter));
    }
    Status open_folder(std::string_view folder) override {
        return platform::open_in_file_manager(platform::path_from_utf8(folder));
    }
    Status open_file(std::string_view file) override {
        return platform::open_with_default_app(platform::path_from_utf8(file));
    }
    Result<std::string> make_private_folder() override {
        return platform::path_to_utf8(TRY(platform::make_private_folder()));
    }

    // Runs frames until the window closes.
    void run(app::AppState& state);

private:
    static Shell& of(GLFWwindow* window) {
        return *static_cast<Shell*>(glfwGetWindowUserPointer(window));
    }
    static void on_key(GLFWwindow* window, int key, int, int action, int mods) {
        if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
        of(window).m_input.keys.push_back(
            app::KeyPress{key_of(key), (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
                          (mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_SUPER) != 0,
                          action == GLFW_REPEAT});
    }
    static void on_drop(GLFWwindow* window, int count, const char** paths) {
        for (int i = 0; i < count; ++i)
            if (paths[i] != nullptr) of(window).m_input.dropped_paths.emplace_back(paths[i]);
    }
    // The frame decides whether a close goes through; GLFW's flag stays down.
    static void on_close(GLFWwindow* window) {
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        of(window).m_input.close_requested = true;
    }

    void wait_for_next_frame();
    void render_frame(app::AppState& state, const app::FrameInput& input);

    void new_frame();

    GLFWwindow* m_window;
    const WindowHooks& m_hooks;
    app::ContextHandle m_context;
    app::PointerGuard m_pointer_guard;
    app::FrameInput m_input;
    std::optional<app::CapturedImage> m_captured;
    std::optional<Clock::time_point> m_repaint_at;
    int m_extra_frames = 1;  // the first frame comes at once
    bool m_close_command = false;
    bool m_close_cancelled = false;
    bool m_capture_requested = false;
};

// Repaint on demand: sleep until input arrives, a worker wakes the loop, or the
// earliest repaint the last frame asked for is due.
void Shell::wait_for_next_frame() {
    // A quick click can bring its press and its release in one batch of events: the
    // frame saw the button down (the toolkit keeps a press for one frame), and no event
    // is left to wake the loop for the release, so the click would only land with the
    // next input. One more frame lets the release through.
    const ImGuiIO& io = ImGui::GetIO();
    for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button)
        if (io.MouseDown[button] && glfwGetMouseButton(m_window, button) == GLFW_RELEASE)
            m_extra_frames = std::max(m_extra_frames, 1);
    if (m_extra_frames > 0) {
        --m_extra_frames;
        glfwPollEvents();
        return;
    }
    if (!m_repaint_at) {
        glfwWaitEvents();
        m_extra_frames = kFramesAfterInput;
        return;
    }
    const Clock::time_point due = *m_repaint_at;
    const Clock::time_point now = Clock::now();
    if (due <= now) {
        glfwPollEvents();
        return;
    }
    glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
    if (Clock::now() < due) m_extra_frames = kFramesAfterInput;  // woken early: input
}

void Shell::new_frame() {
    // Glyphs the last frame asked for go into the atlas between frames; the renderer
    // then makes its font texture again.
    if (app::update_fonts()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    if (m_pointer_guard.hide_press(ImGui::GetCurrentContext()->HoveredId,
                                   {io.MousePos.x, io.MousePos.y}, io.MouseDown[0], Clock::now()))
        io.MouseDown[0] = false;
    ImGui::NewFrame();
}

void Shell::render_frame(app::AppState& state, const app::FrameInput& input) {
    new_frame();
    app::update_frame(state, input, *this);
    if (ImGui::GetIO().WantTextInput) request_repaint_after(kCaretBlink);
    // New characters were drawn with the fallback glyph: show them properly at once.
    if (app::fonts_pending()) request_repaint_after(0ms);
    ImGui::Render();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(m_window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 fill = app::to_vec4(app::palette::card);
    glClearColor(fill.x, fill.y, fill.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (m_capture_requested) {
        // Exactly the frame that is about to be shown; the next frame receives it.
        m_captured = read_back_buffer(width, height);
        m_capture_requested = false;
        request_repaint_after(0ms);
    }
    if (m_hooks.after_frame) {
        DrawnFrame drawn{0, 0, width, height};
        glfwGetWindowPos(m_window, &drawn.x, &drawn.y);
        m_hooks.after_frame(state, drawn);
    }
    glfwSwapBuffers(m_window);
}

void Shell::run(app::AppState& state) {
    for (;;) {
        wait_for_next_frame();
        app::FrameInput input = std::exchange(m_input, app::FrameInput{});
        if (m_captured) input.capture = std::exchange(m_captured, std::nullopt);
        m_close_command = false;
        m_close_cancelled = false;
        m_repaint_at.reset();
        render_frame(state, input);
        if (m_close_command || (input.close_requested && !m_close_cancelled)) return;
    }
}

// The first size, minimum and scale on the monitor the window opened on, and the window
// moved wholly into that monitor's work area when its size changed. A size the test
// harness asked for is kept as it is.
WindowFit fit_to_monitor(GLFWwindow* window, const WindowHooks& hooks, float scale) {
    WorkArea area;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    int x = 0, y = 0;
    if (monitor != nullptr) {
        int w = 0, h = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
        area = {w - left - right, h - top - bottom};
        x += left;
        y += top;
    }
    WindowFit fit = fit_window(kWidth, kHeight, kMinWidth, kMinHeight, scale, area);
    if (hooks.width > 0 && hooks.height > 0) {
        fit.width = hooks.width;
        fit.height = hooks.height;
        return fit;
    }
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    if (width != fit.width || height != fit.height) {
        glfwSetWindowSize(window, fit.width, fit.height);
        if (area.width > 0)
            glfwSetWindowPos(window, x + (area.width - fit.width) / 2,
                             y + (area.height - fit.height) / 2);
    }
    return fit;
}

void set_window_hints() {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quarn");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quarn");
}

}  // namespace

int run_window(const LaunchOptions& options, const WindowHooks& hooks) {
    glfwSetErrorCallback(on_glfw_error);
    const Icon icon = decode_icon();
    if (glfwInit() == GLFW_FALSE) return startup_failure("the window system is not available");
    struct Terminate {
        ~Terminate() { glfwTerminate(); }
    } terminate;

    set_window_hints();
    GLFWwindow* window = glfwCreateWindow(hooks.width > 0 ? hooks.width : kWidth,
                                          hooks.height > 0 ? hooks.height : kHeight, kTitle,
                                          nullptr, nullptr);
    if (window == nullptr) return startup_failure("the window could not be created");
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    float scale = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale, &scale_y);
    const WindowFit fit = fit_to_monitor(window, hooks, scale);
    scale = fit.scale;
    glfwSetWindowSizeLimits(window, fit.min_width, fit.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    GLFWimage image{icon.width, icon.height, icon.pixels.get()};
    glfwSetWindowIcon(window, 1, &image);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    // Buttons can be focused and activated from the keyboard as well as clicked.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    // The desktops' own double-click time (Windows' default is 500 ms; the toolkit's 300).
    io.MouseDoubleClickTime = 0.5f;
    app::apply_theme(platform::ui_font_path(), scale, platform::fallback_faces);

    int exit_code = 0;
    {
        Shell shell(window, hooks);
        const bool platform_backend = ImGui_ImplGlfw_InitForOpenGL(window, true);
        const bool renderer_backend = platform_backend && ImGui_ImplOpenGL3_Init("#version 150");
        if (!renderer_backend) {
            exit_code = startup_failure("the OpenGL renderer could not start");
        } else {
            std::optional<std::string> screenshot = options.screenshot_path;
            if (screenshot && screenshot->empty()) screenshot.reset();  // no target given
            // Declared after the shell: a worker still finishing is joined while the
            // toolkit is alive.
            app::AppState state(app::Services{}, std::move(screenshot));
            if (hooks.prepare) hooks.prepare(state);
            if (options.open_path) app::start_open_job(state, *options.open_path, shell.context());
            shell.run(state);
        }
        if (renderer_backend) ImGui_ImplOpenGL3_Shutdown();
        if (platform_backend) ImGui_ImplGlfw_Shutdown();
    }
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    return exit_code;
}

}  // namespace quarn::main
