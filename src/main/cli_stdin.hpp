// An archive from standard input ("-"): TAR and TAR.GZ are copied into a private
// temporary file first, so the whole catalogue is checked before the first write, as for
// any file; a ZIP is refused (its catalogue is at its end).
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
    explicit StdinArchive(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

}  // namespace quarn::cli
