// quarn_probe: the quarn window for the end-to-end test. It runs exactly the program's
// window shell and frame loop with the command line of quarn, and after every frame
// writes what the frame put on screen (controls and texts with their rectangles, the
// cards, the window's place) to OUT_DIR/frame.txt, replacing the file only when the
// frame differs from the last one written. A file OUT_DIR/capture naming a PNG path
// asks for the next frame's pixels to be written there. With a file OUT_DIR/frames.log
// present at the start, every frame written is appended to it too, and each capture is
// marked after the frame it shows ("captured PATH"): the states a job passes through
// faster than a test can poll.
//
// Usage: quarn_probe OUT_DIR WIDTH HEIGHT [quarn arguments...]
#include <GL/gl.h>
#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/frame_record.hpp"
#include "main/launch_options.hpp"
#include "main/window_shell.hpp"

namespace {

using quarn::app::FrameRecord;
using quarn::app::RecordedRect;

void put(std::ostream& out, const RecordedRect& r) {
    out << r.x0 << ' ' << r.y0 << ' ' << r.x1 << ' ' << r.y1;
}

// One line for the state and one for each card and item; labels last on their line.
std::string describe(const quarn::app::AppState& state, const FrameRecord& record,
                     const quarn::main::DrawnFrame& drawn) {
    std::ostringstream out;
    out << "window " << drawn.x << ' ' << drawn.y << ' ' << drawn.width << ' ' << drawn.height
        << '\n';
    out << "state " << (state.busy ? 1 : 0) << ' ' << static_cast<int>(state.job_kind) << ' '
        << static_cast<int>(state.page) << ' ' << (state.archive ? 1 : 0) << ' '
        << (state.attention ? 1 : 0) << ' ' << state.status << '\n';
    out << "headline " << state.headline.value_or("") << '\n';
    out << "destination " << state.destination << '\n';
    out << "focus " << state.tab_stops.focused << '\n';
    out << "filter " << state.filter << '\n';
    for (std::size_t i = 0; i < record.cards.size(); ++i) {
        out << "card " << i << ' ';
        put(out, record.cards[i]);
        out << '\n';
    }
    for (const auto& item : record.items) {
        out << (item.control ? "control " : "text ") << (item.enabled ? 1 : 0) << ' ' << item.card
            << ' ' << (item.in_scroll_area ? 1 : 0) << ' ' << item.missing_glyphs << ' ';
        put(out, item.rect);
        out << ' ';
        put(out, item.clip);
        std::string label = item.label;
        for (char& c : label)
            if (c == '\n') c = ' ';
        out << ' ' << label << '\n';
    }
    return out.str();
}

void write_atomically(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temporary, path);
}

void capture(const std::filesystem::path& target, int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    stbi_flip_vertically_on_write(1);
    const std::string temporary = target.string() + ".tmp.png";
    stbi_write_png(temporary.c_str(), width, height, 4, pixels.data(), width * 4);
    std::filesystem::rename(temporary, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("Usage: quarn_probe OUT_DIR WIDTH HEIGHT [quarn arguments...]\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::vector<std::string> arguments(argv + 4, argv + argc);
    const quarn::main::CommandLine line = quarn::main::read_command_line(arguments);

    FrameRecord record;
    quarn::app::set_frame_record(&record);
    std::string last;
    std::ofstream history;
    if (std::filesystem::exists(out / "frames.log")) history.open(out / "frames.log", std::ios::app);
    quarn::main::WindowHooks hooks;
    hooks.width = std::stoi(argv[2]);
    hooks.height = std::stoi(argv[3]);
    hooks.after_frame = [&](const quarn::app::AppState& state, const quarn::main::DrawnFrame& drawn) {
        std::string text = describe(state, record, drawn);
        if (text != last) {
            write_atomically(out / "frame.txt", text);
            if (history.is_open()) history << text << std::flush;
            last = std::move(text);
        }
        const std::filesystem::path request = out / "capture";
        if (std::filesystem::exists(request)) {
            std::string target;
            std::getline(std::ifstream(request), target);
            std::filesystem::remove(request);
            if (!target.empty()) {
                capture(target, drawn.width, drawn.height);
                if (history.is_open()) history << "captured " << target << '\n' << std::flush;
            }
        }
    };
    const int status = quarn::main::run_window(line.launch, hooks);
    quarn::app::set_frame_record(nullptr);
    return status;
}
