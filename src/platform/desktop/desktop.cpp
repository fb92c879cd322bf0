#include "platform/desktop/desktop.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/filesystem.hpp"

namespace quarn::platform {
namespace {

struct FreeText {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, FreeText>;

struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorHandle = std::unique_ptr<GError, FreeError>;

}  // namespace

Result<std::string> folder_uri(const std::filesystem::path& folder) {
    const std::filesystem::path absolute = TRY(absolute_path(folder));
    GError* raw_error = nullptr;
    // The name's bytes as they are: every byte outside the URI's plain characters is
    // percent-encoded, so spaces, '#', '%' and any encoding survive the round trip.
    const GText uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw_error));
    const GErrorHandle error(raw_error);
    if (!uri) return fail(error ? error->message : "The folder has no URI");
    return std::string(uri.get());
}

namespace {

Status launch_default_for(const std::filesystem::path& path) {
    const std::string uri = TRY(folder_uri(path));
    // GIO's own choice of handler: the desktop's default application for folders
    // (mimeapps.list), or the OpenURI portal inside a sandbox. It starts the handler and
    // returns; the handler is not our child, so nothing is left to reap.
    GError* raw_error = nullptr;
    const gboolean started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
    const GErrorHandle error(raw_error);
    if (started == FALSE) return fail(error ? error->message : "No handler could be started");
    return {};
}

}  // namespace

Status open_in_file_manager(const std::filesystem::path& folder) {
    return launch_default_for(folder);
}

Status open_with_default_app(const std::filesystem::path& file) {
    return launch_default_for(file);
}

Result<std::filesystem::path> make_private_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    pattern += "/quarn-open-XXXXXX";
    // mkdtemp makes the folder with mode 0700 and a name no other folder has.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error(errno));
    return std::filesystem::path(pattern);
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
