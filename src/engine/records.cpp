/*
 * Reduces path text to one absolute spelling, reads file identity through an open handle, and
 * derives the journal's path from the archive's.
 */
#include "engine/records.hpp"

#include "platform/filesystem.hpp"

namespace quarn::engine {

std::string_view status_text(JobStatus status) {
    // A status other than Cancelled reads as "completed", so a new enumerator needs its own case
    // here.
    return status == JobStatus::Cancelled ? "cancelled" : "completed";
}

Result<Path> make_absolute(std::string_view text) {
    if (text.empty()) return fail("cannot make an empty path absolute");
    Path absolute = TRY(platform::absolute_path(path_from_text(text)));
    // "/a/b/" folds to "/a/b/"; keep one spelling so joins and comparisons agree.
    std::string s = path_text(absolute);
    // The size test keeps the root: "/a/b/" becomes "/a/b", but "/" stays.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return path_from_text(s);
}

Result<IdentityAndLinks> read_identity(const platform::File& file) {
    const platform::FileInfo info = TRY(with_context(file.info(), "Cannot read file identity"));
    return IdentityAndLinks{info.identity, info.links};
}

Result<Identity> path_identity(const Path& path) {
    // A failed open returns an error, so settle_partial_output deletes nothing it could not
    // identify.
    const platform::File file = TRY(platform::File::open_read(path));
    const IdentityAndLinks id = TRY(read_identity(file));
    return id.identity;
}

Path journal_path_for(const Path& archive) {
    Path journal = archive;
    // += adds no separator, unlike /=, so "/a/b.zip" gives "/a/b.zip.quarn-journal.json" in the
    // same folder.
    journal += ".quarn-journal.json";
    return journal;
}

}  // namespace quarn::engine
