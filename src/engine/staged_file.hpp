// A new file written under a temporary name beside its final one, and given the final
// name only once it is complete and flushed, never replacing anything there: a crash, a
// kill or a power loss at any moment leaves no file under the final name or the whole
// one. The temporary's name ends in ".quarn-partial", so a leftover of a killed run is
// recognisable and opens as nothing anyone would take for the finished file.
#pragma once

#include "engine/records.hpp"
#include "platform/file.hpp"

namespace quarn::engine {

class StagedFile {
public:
    // Creates the temporary, new, in the folder of `destination` (which must exist).
    static Result<StagedFile> create(const Path& destination);

    platform::File& file() { return m_file; }
    const Path& temporary() const { return m_temporary; }
    // Flushes and closes the file, gives it its final name (failing, with the temporary
    // removed, when that name exists by now) and flushes the folder.
    Status publish();
    // Closes and removes the file under whichever name it has, while it is still the
    // file this job created (a job that fails after publishing leaves nothing either).
    void discard();

private:
    StagedFile(Path destination, Path temporary, platform::File file, Identity identity)
        : m_destination(std::move(destination)),
          m_temporary(std::move(temporary)),
          m_file(std::move(file)),
          m_identity(identity) {}

    Path m_destination;
    Path m_temporary;
    platform::File m_file;
    Identity m_identity;
    bool m_published = false;
};

}  // namespace quarn::engine
