// The fixed texts of the how-it-works window.
#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace quarn::app {
namespace {

void section(std::string_view title, std::initializer_list<std::string_view> paragraphs) {
    strong(title);
    for (const std::string_view paragraph : paragraphs)
        wrapped_text(paragraph);
}

}  // namespace

// The cache sentence names the operating system the program was built for.
#ifdef _WIN32
constexpr const char* kDirectText =
    "Files stream straight into the selected folder. Quarn does not stage a second copy of the "
    "archive or extracted files. Windows still uses its normal filesystem cache.";
#else
constexpr const char* kDirectText =
    "Files stream straight into the selected folder. Quarn does not stage a second copy of the "
    "archive or extracted files. The system still uses its normal file cache.";
#endif

void draw_how_it_works() {
    strong("Unpack. Make room.", text_size::window_title);
    text("Quarn 1.0.0  /  C++ ImGui", palette::accent);
    gap(10);
    section("Direct to your destination", {kDirectText});
    gap(8);
    section("Reclaim space, a few files at a time",
            {"For compatible ZIP files, Quarn extracts the last stored members, verifies their "
             "CRCs, flushes the outputs to disk, then shortens the source once for all of them. "
             "Completed files permanently leave the ZIP. The remaining archive is readable at "
             "each completed checkpoint. It takes about as long as keeping the archive, "
             "whatever the number of files.",
             "The next complete output file must fit before its compressed source can be "
             "removed. One large file only releases space when it finishes. Reclaiming source "
             "space on another drive does not add space to the destination drive."});
    gap(8);
    section("Stop and resume",
            {"Keep the ZIP, its adjacent .quarn-journal.json file, and the extracted files in "
             "place. Reopen the ZIP and use Reclaim space again. Quarn restores the original "
             "destination. Do not edit these files before resuming. The journal stores recovery "
             "metadata, not a payload backup."});
    gap(8);
    section("Supported in v1.0.0",
            {"Browse, verify and extract ZIP (Stored/Deflate), TAR and TAR.GZ/TGZ. Create ZIP. "
             "ZIP64 is supported. Reclaim mode only supports compatible single-volume ZIPs. "
             "Encrypted ZIP, RAR, 7z, multipart archives, executables and symbolic links are not "
             "supported."});
    gap(8);
    wrapped_text(
        "Quarn is free software under the MIT licence. No accounts, telemetry or network "
        "calls. The portable executable does not unpack a runtime to a temporary folder. "
        "THIRD_PARTY_NOTICES.md, shipped with the program, names every library it uses and "
        "its licence.");
}

}  // namespace quarn::app
