#include "engine/tar_stream.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/gzip_reader.hpp"
#include "formats/read_ahead.hpp"

namespace quarn::engine {

Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(const Path& path,
                                                             formats::GzipIndexing indexing) {
    platform::File file = TRY(platform::File::open_read(path));
    std::array<std::uint8_t, 6> magic{};
    const std::size_t n = TRY(file.read_at(0, magic));
    if (n >= 2 &&
        std::equal(formats::kGzipMagic.begin(), formats::kGzipMagic.end(), magic.begin())) {
        std::unique_ptr<formats::GzipReader> gzip =
            TRY(formats::GzipReader::open(std::move(file), std::move(indexing)));
        // Decoding runs ahead on a thread of its own, overlapping the writing of entries.
        if (!gzip->decodes_pieces() && formats::read_ahead_useful())
            return formats::make_read_ahead(std::move(gzip));
        return std::unique_ptr<formats::ByteReader>(std::move(gzip));
    }
    const bool bzip2 = n >= 3 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h';
    static constexpr std::array<std::uint8_t, 6> xz = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
    if (bzip2 || (n == 6 && magic == xz))
        return fail(
            "BZIP2 and XZ archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.");
    return std::unique_ptr<formats::ByteReader>(
        std::make_unique<formats::BufferedFileReader>(std::move(file)));
}

Result<std::optional<formats::TarHeader>> next_catalogue_entry(formats::TarReader& reader) {
    for (;;) {
        std::optional<formats::TarHeader> header = TRY(reader.next());
        if (!header) return header;
        std::string_view path = header->path;
        while (path.starts_with("./"))
            path.remove_prefix(2);
        // "." itself, or nothing left after "./" components; an empty name is no root.
        if (path == "." || (path.empty() && !header->path.empty())) {
            // The destination itself. A folder with a size or anything else under that
            // name keeps it, for the catalogue's rules to refuse.
            if (header->type_flag == '5' && header->size == 0) continue;
            return header;
        }
        header->path = std::string(path);
        return header;
    }
}

}  // namespace quarn::engine
