// Native file dialogs, modal, run on the calling (window) thread. The interface names
// no toolkit; on Linux it is GTK 3's GtkFileChooserNative, which also goes through the
// desktop portal when there is one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quarn::platform {

// A named filter: extensions without the dot, matched in any letter case.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Each returns nothing (or an empty list) when the user cancels, and an error only
// when no dialog could be shown.

// One existing file, shown through `filter`.
Result<std::optional<std::string>> pick_file(const DialogFilter& filter);
// Any number of existing files, without a filter.
Result<std::vector<std::string>> pick_files();
// One folder, starting in `start` when it is not empty.
Result<std::optional<std::string>> pick_folder(std::string_view start);
// A file name to save to, with a suggested name and one filter.
Result<std::optional<std::string>> pick_save_path(std::string_view suggested_name,
                                                  const DialogFilter& filter);

}  // namespace quarn::platform
