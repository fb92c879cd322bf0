// Opens a file, or a stream such as standard input, as a TAR byte stream: gzip is
// decompressed transparently, other formats (BZIP2, XZ, 7z, RAR, zstd, lzip, compress:
// formats/format_signatures.hpp) are recognised by their signatures only to be refused,
// an empty file is refused, anything else is read as is. A stream is also read member
// by member with the catalogue's rules applied as each arrives (StreamMembers).
#pragma once

#include <memory>
#include <optional>

#include "engine/path_rules.hpp"
#include "engine/records.hpp"
#include "formats/byte_reader.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/tar_reader.hpp"

namespace quarn::engine {

// A TAR.GZ can be indexed while it is read (the catalogue's pass), and a later pass over
// the same file decodes with that index on every core (see formats/gzip_index.hpp).
Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(
    const Path& path, formats::GzipIndexing indexing = {});

// The same for an archive that comes as a stream (standard input), told apart by its
// first bytes alone; a ZIP is refused here: its catalogue is at its end.
Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(
    std::unique_ptr<formats::ByteReader> source);

// The next TAR entry as the catalogue names it; listing, extraction and the test all
// read entries through this, so their positions and names agree. GNU tar asked to
// archive a folder's contents (`tar czf x.tgz -C dir .`) writes "./", "./a.txt",
// "./sub/b.txt": leading "./" components are dropped, and an empty folder entry that
// names the root itself ("." or "./") is skipped. Any other "." or ".." stays in the
// name for the path rules to refuse.
Result<std::optional<formats::TarHeader>> next_catalogue_entry(formats::TarReader& reader);

// The catalogue entry of a TAR header: links, special files and names that are not
// UTF-8 are refused.
Result<ArchiveEntry> catalogue_entry_of(const formats::TarHeader& header);

// A TAR or TAR.GZ read once, front to back, from a stream: each member's entry is
// checked by the catalogue's rules against the members before it (NamesSoFar) when it
// arrives, before its data is read. No rule can see a later member: one that conflicts
// with an earlier one is refused only when it arrives.
class StreamMembers {
public:
    static Result<StreamMembers> open(std::unique_ptr<formats::ByteReader> source);
    // The next member's entry; none after the last, once the stream is read to its end
    // (a gzip trailer checked).
    Result<std::optional<ArchiveEntry>> next();
    // The current member's data.
    formats::ByteReader& data() { return m_reader->data(); }
    // The archive's bytes read from the source so far.
    std::uint64_t archive_bytes() const;
    bool gzip() const { return m_gzip; }

private:
    class Counted;
    StreamMembers() = default;
    Counted* m_counted = nullptr;  // the source, owned by m_stream's chain
    std::unique_ptr<formats::ByteReader> m_stream;
    std::unique_ptr<formats::TarReader> m_reader;
    NamesSoFar m_names;
    bool m_gzip = false;
};

}  // namespace quarn::engine
