// Opens a file as a TAR byte stream: gzip is decompressed transparently, other formats
// (BZIP2, XZ, 7z, RAR, zstd, lzip, compress: formats/format_signatures.hpp) are
// recognised by their signatures only to be refused, an empty file is refused, anything
// else is read as is.
#pragma once

#include <memory>
#include <optional>

#include "engine/records.hpp"
#include "formats/byte_reader.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/tar_reader.hpp"

namespace quarn::engine {

// A TAR.GZ can be indexed while it is read (the catalogue's pass), and a later pass over
// the same file decodes with that index on every core (see formats/gzip_index.hpp).
Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(
    const Path& path, formats::GzipIndexing indexing = {});

// The next TAR entry as the catalogue names it; listing, extraction and the test all
// read entries through this, so their positions and names agree. GNU tar asked to
// archive a folder's contents (`tar czf x.tgz -C dir .`) writes "./", "./a.txt",
// "./sub/b.txt": leading "./" components are dropped, and an empty folder entry that
// names the root itself ("." or "./") is skipped. Any other "." or ".." stays in the
// name for the path rules to refuse.
Result<std::optional<formats::TarHeader>> next_catalogue_entry(formats::TarReader& reader);

}  // namespace quarn::engine
