// An archive from standard input ("-"): TAR and TAR.GZ are copied into a private
// temporary file first, so the whole catalogue is checked before the first write, as for
// any file; a ZIP is refused (its catalogue is at its end). The copy lives in a folder of
// its own that only the user may enter, and goes when the run ends.
#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quarn::cli {

class StdinArchive {
public:
    // Reads standard input to its end into a new temporary file.
    static Result<StdinArchive> read();
    StdinArchive(StdinArchive&& other) noexcept;
    StdinArchive& operator=(StdinArchive&&) = delete;
    ~StdinArchive();
    const std::string& path() const { return m_path; }

private:
    explicit StdinArchive(std::string folder) : m_folder(folder), m_path(folder + "/archive") {}
    std::string m_folder;  // the run's own folder, removed with what is in it
    std::string m_path;
};

}  // namespace quarn::cli
