/*
 * Turns path text into one absolute spelling, reads file identities, and builds and recognises
 * names tied to an archive's journal. The functions share no state, and a failed platform call
 * returns early through TRY. The name checks work on text alone and never touch the disk.
 */
#include "engine/records.hpp"

#include <algorithm>

#include "platform/filesystem.hpp"

namespace quarn::engine {

std::string_view status_text(JobStatus status) {
    return status == JobStatus::Cancelled ? "cancelled" : "completed";
}

Result<Path> make_absolute(std::string_view text) {
    if (text.empty()) return fail("cannot make an empty path absolute");
    Path absolute = TRY(platform::absolute_path(path_from_text(text)));
    // "/a/b/" folds to "/a/b/"; keep one spelling so joins and comparisons agree.
    std::string s = path_text(absolute);
    // Stopping at one character keeps the root "/" from becoming an empty path.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return path_from_text(s);
}

Result<IdentityAndLinks> read_identity(const platform::File& file) {
    const platform::FileInfo info = TRY(with_context(file.info(), "Cannot read file identity"));
    return IdentityAndLinks{info.identity, info.links};
}

Result<Identity> path_identity(const Path& path) {
    const platform::File file = TRY(platform::File::open_read(path));
    const IdentityAndLinks id = TRY(read_identity(file));
    return id.identity;
}

Path journal_path_for(const Path& archive) {
    Path journal = archive;
    // Appends to the text without a separator, so "a.zip" gives "a.zip.quarn-journal.json" beside
    // the archive.
    journal += ".quarn-journal.json";
    return journal;
}

namespace {

bool is_decimal(std::string_view text) {
    // all_of accepts an empty range, so emptiness is refused separately; "1--2" fails here.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_temporary_name(std::string_view name, std::string_view journal_name) {
    constexpr std::string_view kTemporarySuffix = ".tmp";
    // The length test must come first: it keeps the index and the substr calls within the name.
    if (name.size() <= journal_name.size() + 1 + kTemporarySuffix.size() ||
        name.substr(0, journal_name.size()) != journal_name || name[journal_name.size()] != '.' ||
        name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix)
        return false;
    std::string_view numbers = name.substr(
        journal_name.size() + 1, name.size() - journal_name.size() - 1 - kTemporarySuffix.size());
    // "12-34-5" yields "12", "34", then the rest, "5"; in "1-2-3-4" the rest is "3-4", whose dash
    // is refused.
    for (int part = 0; part < 3; ++part) {
        const std::size_t dash = part < 2 ? numbers.find('-') : numbers.size();
        if (dash == std::string_view::npos || !is_decimal(numbers.substr(0, dash))) return false;
        numbers.remove_prefix(part < 2 ? dash + 1 : dash);
    }
    return numbers.empty();
}

}  // namespace quarn::engine
