#include "engine/staged_file.hpp"

#include <string>

#include "engine/entry_copy.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {

Result<StagedFile> StagedFile::create(const Path& destination) {
    // The process id keeps two jobs apart; a leftover of a killed run that had the same
    // id is stepped over with a counter, never opened.
    const std::string stem =
        path_text(destination.filename()) + "." + std::to_string(platform::process_id());
    constexpr int kAttempts = 100;
    for (int attempt = 0;; ++attempt) {
        const std::string suffix = attempt == 0 ? "" : "-" + std::to_string(attempt);
        const Path temporary =
            destination.parent_path() / path_from_text(stem + suffix + ".quarn-partial");
        auto file = platform::File::create_new(temporary);
        if (!file) {
            if (attempt + 1 < kAttempts && platform::link_metadata(temporary)) continue;
            return fail(std::move(file).error());
        }
        const IdentityAndLinks created = TRY(read_identity(*file));
        return StagedFile(destination, temporary, std::move(*file), created.identity);
    }
}

Status StagedFile::publish() {
    TRY(m_file.flush());
    m_file.close();
    if (Status renamed = platform::rename_new(m_temporary, m_destination); !renamed) {
        // A rename that happened before the folder's flush failed is undone as well.
        m_published = !platform::link_metadata(m_temporary).has_value();
        discard();
        return renamed;
    }
    m_published = true;
    // The new name on the device before the job reports it.
    if (Status flushed = platform::flush_folder(m_destination.parent_path()); !flushed) {
        discard();
        return flushed;
    }
    return {};
}

void StagedFile::discard() {
    m_file.close();
    remove_if_ours(m_published ? m_destination : m_temporary, m_identity);
}

}  // namespace quarn::engine
