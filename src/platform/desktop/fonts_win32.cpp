// Windows: the installed fonts are the ones the system lists under
// HKLM (all users) and HKCU (one user) ...\Windows NT\CurrentVersion\Fonts; file names
// without a folder live in the Windows fonts folder. Which characters each can show is
// read from the font files' own character maps.
#include "platform/desktop/fonts.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.hpp"
#include "platform/desktop/font_coverage.hpp"
#include "platform/filesystem.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {
namespace {

constexpr const wchar_t* kFontsKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

struct InstalledFont {
    std::wstring name;  // as registered, e.g. "Segoe UI (TrueType)"
    std::filesystem::path file;
};

std::filesystem::path fonts_folder() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Fonts");
    return std::filesystem::path(windows) / L"Fonts";
}

void read_fonts_key(HKEY root, const std::filesystem::path& folder,
                    std::vector<InstalledFont>& fonts) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, kFontsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD name_length = 512;
        wchar_t data[1024];
        DWORD data_bytes = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, i, name, &name_length, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &data_bytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        data[data_bytes / sizeof(wchar_t)] = L'\0';
        std::filesystem::path file(data);
        if (file.empty()) continue;
        if (!file.has_parent_path()) file = folder / file;
        fonts.push_back({std::wstring(name, name_length), std::move(file)});
    }
    ::RegCloseKey(key);
}

// The system's list, all users' fonts first; read once per process (fonts installed
// while the window runs are seen at the next start).
const std::vector<InstalledFont>& installed_fonts() {
    static const std::vector<InstalledFont> fonts = [] {
        std::vector<InstalledFont> list;
        const std::filesystem::path folder = fonts_folder();
        read_fonts_key(HKEY_LOCAL_MACHINE, folder, list);
        read_fonts_key(HKEY_CURRENT_USER, folder, list);
        return list;
    }();
    return fonts;
}

struct Face {
    std::filesystem::path file;
    int index = 0;
    FontCoverage coverage;
};

// Every usable face of every installed font, each file read once.
const std::vector<Face>& installed_faces() {
    static const std::vector<Face> faces = [] {
        std::vector<Face> list;
        std::vector<std::filesystem::path> seen;
        for (const InstalledFont& font : installed_fonts()) {
            if (std::find(seen.begin(), seen.end(), font.file) != seen.end()) continue;
            seen.push_back(font.file);
            const int count = FontCoverage::face_count(font.file);
            for (int index = 0; index < count; ++index)
                if (auto coverage = FontCoverage::read(font.file, index))
                    list.push_back({font.file, index, std::move(*coverage)});
        }
        return list;
    }();
    return faces;
}

std::optional<std::filesystem::path> registered_file(std::wstring_view name) {
    for (const InstalledFont& font : installed_fonts())
        if (font.name == name) return font.file;
    return std::nullopt;
}

bool is_file(const std::filesystem::path& path) {
    const auto meta = metadata(path);
    return meta && meta->is_regular();
}

}  // namespace

std::optional<std::filesystem::path> ui_font_path() {
    const std::filesystem::path segoe = fonts_folder() / L"segoeui.ttf";
    if (is_file(segoe)) return segoe;
    for (const wchar_t* name : {L"Segoe UI (TrueType)", L"DejaVu Sans (TrueType)"})
        if (auto file = registered_file(name); file && is_file(*file)) return file;
    return std::nullopt;
}

std::vector<FontFace> fallback_faces(const std::vector<char32_t>& code_points) {
    static std::mutex mutex;  // the lists are built on first use
    const std::lock_guard lock(mutex);
    std::vector<FontFace> result;
    std::vector<char32_t> remaining = code_points;
    const std::vector<Face>& faces = installed_faces();
    std::vector<bool> used(faces.size(), false);
    // Best match first: each round takes the face that shows the most of what is still
    // missing (the first such face in the system's order on a tie).
    while (!remaining.empty()) {
        std::size_t best = faces.size();
        std::size_t best_count = 0;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (used[i]) continue;
            const auto count = static_cast<std::size_t>(std::count_if(
                remaining.begin(), remaining.end(),
                [&](char32_t c) { return faces[i].coverage.has(c); }));
            if (count > best_count) {
                best = i;
                best_count = count;
            }
        }
        if (best == faces.size()) break;
        used[best] = true;
        FontFace face{faces[best].file, faces[best].index, {}};
        std::erase_if(remaining, [&](char32_t c) {
            if (!faces[best].coverage.has(c)) return false;
            face.code_points.push_back(c);
            return true;
        });
        result.push_back(std::move(face));
    }
    return result;
}

}  // namespace quarn::platform
