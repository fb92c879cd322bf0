#include "platform/desktop/desktop.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/filesystem.hpp"

extern char** environ;

namespace quarn::platform {

Status open_in_file_manager(const std::filesystem::path& folder) {
    // An absolute path can never be mistaken for an option of the opener.
    const std::filesystem::path absolute = TRY(absolute_path(folder));
    std::string program = "xdg-open";
    std::string argument = absolute.string();
    char* argv[] = {program.data(), argument.data(), nullptr};

    // An argument vector, never a shell: folder names are passed as they are.
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return fail(system_error(error));
    // The opener may take a while (it starts the file manager); reap it off the
    // window's thread so that it neither blocks the window nor stays a zombie.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::optional<std::filesystem::path> ui_font_path() {
    static const char* const candidates[] = {
        "/usr/share/fonts/truetype/segoe-ui/segoeui.ttf",
        "/usr/share/fonts/truetype/msttcorefonts/segoeui.ttf",
        "/usr/share/fonts/TTF/segoeui.ttf",
        "/usr/local/share/fonts/segoeui.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    };
    for (const char* candidate : candidates) {
        const auto meta = metadata(candidate);
        if (meta && meta->is_regular()) return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

}  // namespace quarn::platform
