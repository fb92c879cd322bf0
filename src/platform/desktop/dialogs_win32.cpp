// Windows: the system's Common Item Dialogs (IFileOpenDialog, IFileSaveDialog), owned by
// the calling thread's active window so they are modal to it.
#include "platform/desktop/dialogs.hpp"

#include "platform/win32.hpp"
// After <windows.h>: the shell's COM interfaces.
#include <shobjidl.h>

#include <string>
#include <utility>

namespace quarn::platform {
namespace {

// COM on the window's thread for the life of one dialog.
class ComScope {
public:
    // The shell's dialogs need a single-threaded apartment. The result is kept because it decides
    // both whether a dialog can be made and whether the destructor has a start to undo.
    ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        // Each successful CoInitializeEx needs one CoUninitialize, and S_FALSE (COM already
        // started here in this mode) counts as success. After RPC_E_CHANGED_MODE nothing was
        // added, so nothing may be taken away.
        if (SUCCEEDED(m_result)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // RPC_E_CHANGED_MODE: COM already runs here in another mode, which dialogs accept.
    bool ok() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

// Owns one COM reference and releases it on destruction, so the early returns in the functions
// below leave none behind. Pointers must go before COM is shut down, which is why callers declare
// their ComScope first: locals are destroyed in reverse order.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    // For calls that hand back a new reference through an out-parameter. What is held is released
    // first, since such a call overwrites the pointer without looking at it.
    T** out() {
        reset();
        return &m_ptr;
    }
    void reset() {
        if (m_ptr != nullptr) m_ptr->Release();
        m_ptr = nullptr;
    }

private:
    T* m_ptr = nullptr;
};

// tl::unexpected converts to a Result of any value type, so helpers that return a status, a bool
// or a path can all return this directly.
tl::unexpected<Error> dialog_failure(HRESULT result) {
    return fail(with_context(win32::error_from(static_cast<DWORD>(result)),
                             "The file dialog could not be shown"));
}

// Empty when the item has no file system path. The shell allocates the name, so it is copied to
// UTF-8 and then given back with CoTaskMemFree.
std::string item_path(IShellItem* item) {
    PWSTR raw = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw)) || raw == nullptr) return {};
    std::string path = win32::to_utf8(raw);
    ::CoTaskMemFree(raw);
    return path;
}

// "zip", "ZIP" → "*.zip": the dialog matches patterns in any letter case.
std::wstring pattern_of(const DialogFilter& filter) {
    std::wstring pattern;
    for (const std::string& extension : filter.extensions) {
        // The separator goes only between patterns: "zip" and "7z" give "*.zip;*.7z".
        if (!pattern.empty()) pattern += L';';
        pattern += L"*." + win32::to_wide(extension);
    }
    return pattern;
}

Status set_filter(IFileDialog* dialog, const DialogFilter& filter) {
    const std::wstring name = win32::to_wide(filter.name);
    const std::wstring pattern = pattern_of(filter);
    // The spec only points into `name` and `pattern`, so both must stay alive through
    // SetFileTypes.
    const COMDLG_FILTERSPEC filter_spec{name.c_str(), pattern.c_str()};
    const HRESULT result = dialog->SetFileTypes(1, &filter_spec);
    if (FAILED(result)) return dialog_failure(result);
    return {};
}

Status set_options(IFileDialog* dialog, FILEOPENDIALOGOPTIONS wanted,
                   FILEOPENDIALOGOPTIONS unwanted = 0) {
    // The dialog's own defaults are read first so that flags not named here keep their setting.
    // `unwanted` is cleared after `wanted` is added, so a flag in both ends up off.
    // FOS_FORCEFILESYSTEM limits the choice to items with a path, which item_path needs.
    FILEOPENDIALOGOPTIONS options = 0;
    HRESULT result = dialog->GetOptions(&options);
    if (SUCCEEDED(result))
        result = dialog->SetOptions(((options | wanted) & ~unwanted) | FOS_FORCEFILESYSTEM);
    if (FAILED(result)) return dialog_failure(result);
    return {};
}

// Shows the dialog; false when the user cancelled.
Result<bool> show(IFileDialog* dialog) {
    const HRESULT result = dialog->Show(::GetActiveWindow());
    // Cancelling arrives as a failed HRESULT, so it is tested before FAILED; the other way round,
    // closing the dialog would be reported as an error.
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return false;
    if (FAILED(result)) return dialog_failure(result);
    return true;
}

// To be called only after show returned true. An item without a path gives the same empty value as
// a cancelled dialog.
Result<std::optional<std::string>> single_result(IFileDialog* dialog) {
    ComPtr<IShellItem> item;
    const HRESULT result = dialog->GetResult(item.out());
    if (FAILED(result)) return dialog_failure(result);
    std::string path = item_path(item.get());
    if (path.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(path));
}

// A dialog of `kind` on the thread whose COM `com` started.
template <typename Dialog>
Result<void> create(const ComScope& com, REFCLSID kind, ComPtr<Dialog>& dialog) {
    if (!com.ok()) return fail("The file dialog could not be shown: COM is not available");
    const HRESULT result = ::CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER,
                                              __uuidof(Dialog), reinterpret_cast<void**>(dialog.out()));
    if (FAILED(result)) return dialog_failure(result);
    return {};
}

}  // namespace

Result<std::optional<std::string>> pick_file(const DialogFilter& filter) {
    const ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    TRY(create(com, CLSID_FileOpenDialog, dialog));
    TRY(set_options(dialog.get(), FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST));
    TRY(set_filter(dialog.get(), filter));
    if (!TRY(show(dialog.get()))) return std::optional<std::string>{};
    return single_result(dialog.get());
}

Result<std::vector<std::string>> pick_files() {
    const ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    TRY(create(com, CLSID_FileOpenDialog, dialog));
    TRY(set_options(dialog.get(), FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_ALLOWMULTISELECT));
    std::vector<std::string> paths;
    if (!TRY(show(dialog.get()))) return paths;
    ComPtr<IShellItemArray> items;
    HRESULT result = dialog->GetResults(items.out());
    if (FAILED(result)) return dialog_failure(result);
    DWORD count = 0;
    result = items->GetCount(&count);
    if (FAILED(result)) return dialog_failure(result);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        // An item that cannot be fetched, or has no path, is left out without failing the whole
        // choice, so the list can be shorter than `count`.
        if (FAILED(items->GetItemAt(i, item.out()))) continue;
        std::string path = item_path(item.get());
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

Result<std::optional<std::string>> pick_folder(std::string_view start) {
    const ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    TRY(create(com, CLSID_FileOpenDialog, dialog));
    TRY(set_options(dialog.get(), FOS_PICKFOLDERS | FOS_PATHMUSTEXIST));
    if (!start.empty()) {
        // The shell's parser expects a full path, so a relative `start` is made absolute first.
        const std::wstring full = win32::full_path_name(win32::to_wide(start));
        ComPtr<IShellItem> folder;
        // A start folder that no longer exists is simply not used.
        if (!full.empty() &&
            SUCCEEDED(::SHCreateItemFromParsingName(full.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(folder.out()))))
            dialog->SetFolder(folder.get());
    }
    if (!TRY(show(dialog.get()))) return std::optional<std::string>{};
    return single_result(dialog.get());
}

Result<std::optional<std::string>> pick_save_path(std::string_view suggested_name,
                                                  const DialogFilter& filter) {
    const ComScope com;
    ComPtr<IFileSaveDialog> dialog;
    TRY(create(com, CLSID_FileSaveDialog, dialog));
    // No "replace?" question: nothing the program saves ever replaces an existing file
    // (creation refuses it with its own message), so the question would promise what
    // never happens.
    TRY(set_options(dialog.get(), FOS_PATHMUSTEXIST, FOS_OVERWRITEPROMPT));
    TRY(set_filter(dialog.get(), filter));
    // The dialog adds this extension to a name typed without one: with "zip" first in the filter,
    // "backup" comes back as "backup.zip".
    if (!filter.extensions.empty())
        dialog->SetDefaultExtension(win32::to_wide(filter.extensions.front()).c_str());
    if (!suggested_name.empty()) dialog->SetFileName(win32::to_wide(suggested_name).c_str());
    if (!TRY(show(dialog.get()))) return std::optional<std::string>{};
    return single_result(dialog.get());
}

}  // namespace quarn::platform
