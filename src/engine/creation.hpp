// Collecting the files and folders a new ZIP is made of.
#pragma once

#include <string>
#include <vector>

#include "engine/records.hpp"
#include "engine/selection.hpp"

namespace quarn::engine {

// One item to be written, in writing order.
struct SourceRecord {
    // Absolute path on disk, as the system spells it. Not a Path: a Path also keeps a list
    // of its components, so a tree of N items d folders deep would cost N·d of them.
    Path::string_type source;
    std::string name;  // name inside the ZIP; folders end with '/'
    std::uint64_t size = 0;
    bool is_folder = false;
    std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970 UTC
    std::uint32_t permissions = 0;
    Identity identity;  // of the item collected; what is read must still be it
};

// "<path>: The file changed while it was being read".
Error changed_while_read(const SourceRecord& record);
// Opens a collected file for reading without following a link, and only while it is
// still the file collected (its identity); otherwise changed_while_read.
Result<platform::File> open_collected(const SourceRecord& record);
// After the last byte: `read` bytes were what was collected, and the file is still that
// long; otherwise changed_while_read.
Status check_unchanged(const platform::File& source, const SourceRecord& record,
                       std::uint64_t read);

// Appends `path` (named relative to `base`) and, for a folder, its contents depth first
// in byte-wise name order. Items `filter` does not select are skipped without being
// looked into.
Status collect_sources(const Path& path, const Path& base, std::vector<SourceRecord>& records,
                       const EntrySelection& filter = {});

}  // namespace quarn::engine
