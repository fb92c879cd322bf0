// The operating system's own texts for the failures tests provoke, as this system words
// them: strerror on POSIX, FormatMessageW on Windows (whose wording also differs
// between Windows and Wine). Tests compare error chains with these, never with a
// hard-coded sentence of one system.
#pragma once

#include <string>

namespace quarn::testing {

enum class SystemText {
    FileNotFound,      // the item does not exist (its folder does)
    PathNotFound,      // a folder on the way does not exist
    FileExists,        // a new file's name is taken
    IsADirectory,      // a folder opened as a file
    NotADirectory,     // a file where a folder is needed on the way
    LinkRefused,       // a link where none may be
    SharingViolation,  // the file is held without sharing by another open
    InjectedFault,     // what the fault hook makes an operation fail with
};

std::string system_text(SystemText which);

}  // namespace quarn::testing
