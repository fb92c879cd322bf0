#include "platform/desktop/dialogs.hpp"

#include <cctype>
#include <memory>

#include <gtk/gtk.h>

namespace quarn::platform {
namespace {

// GTK starts on first use only: a window that never shows a dialog never pays for it.
Status ensure_gtk() {
    static const bool started = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!started) return fail("The file dialog could not be shown: GTK cannot open the display");
    return {};
}

struct UnrefObject {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using DialogHandle = std::unique_ptr<GtkFileChooserNative, UnrefObject>;

GtkFileChooser* chooser(const DialogHandle& dialog) {
    return reinterpret_cast<GtkFileChooser*>(dialog.get());
}

DialogHandle new_dialog(GtkFileChooserAction action) {
    // No title and no parent: the system's defaults apply.
    return DialogHandle(gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr));
}

// "zip" → "*.[zZ][iI][pP]": GTK 3 patterns are case-sensitive.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filter(const DialogHandle& dialog, const DialogFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
        gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser(dialog), gtk_filter);  // takes the reference
}

// Runs the dialog modally; true when the user accepted.
bool run(const DialogHandle& dialog) {
    const gint response = gtk_native_dialog_run(reinterpret_cast<GtkNativeDialog*>(dialog.get()));
    gtk_native_dialog_hide(reinterpret_cast<GtkNativeDialog*>(dialog.get()));
    // Let GTK finish tearing the dialog down before the window draws again.
    while (gtk_events_pending() != FALSE)
        gtk_main_iteration();
    return response == GTK_RESPONSE_ACCEPT;
}

std::optional<std::string> take_filename(gchar* name) {
    if (name == nullptr) return std::nullopt;  // not a local file
    std::string text = name;
    g_free(name);
    return text;
}

}  // namespace

Result<std::optional<std::string>> pick_file(const DialogFilter& filter) {
    TRY(ensure_gtk());
    const DialogHandle dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_OPEN);
    add_filter(dialog, filter);
    if (!run(dialog)) return std::optional<std::string>();
    return take_filename(gtk_file_chooser_get_filename(chooser(dialog)));
}

Result<std::vector<std::string>> pick_files() {
    TRY(ensure_gtk());
    const DialogHandle dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_select_multiple(chooser(dialog), TRUE);
    std::vector<std::string> picked;
    if (!run(dialog)) return picked;
    GSList* names = gtk_file_chooser_get_filenames(chooser(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
        if (auto name = take_filename(static_cast<gchar*>(item->data))) picked.push_back(*name);
    }
    g_slist_free(names);
    return picked;
}

Result<std::optional<std::string>> pick_folder(std::string_view start) {
    TRY(ensure_gtk());
    const DialogHandle dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    if (!start.empty())
        gtk_file_chooser_set_current_folder(chooser(dialog), std::string(start).c_str());
    if (!run(dialog)) return std::optional<std::string>();
    return take_filename(gtk_file_chooser_get_filename(chooser(dialog)));
}

Result<std::optional<std::string>> pick_save_path(std::string_view suggested_name,
                                                  const DialogFilter& filter) {
    TRY(ensure_gtk());
    const DialogHandle dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_SAVE);
    add_filter(dialog, filter);
    gtk_file_chooser_set_current_name(chooser(dialog), std::string(suggested_name).c_str());
    // No "replace?" question: nothing the program saves ever replaces an existing file
    // (creation refuses it with its own message), so the question would promise what
    // never happens.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser(dialog), FALSE);
    if (!run(dialog)) return std::optional<std::string>();
    return take_filename(gtk_file_chooser_get_filename(chooser(dialog)));
}

}  // namespace quarn::platform
