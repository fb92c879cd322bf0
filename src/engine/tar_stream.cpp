#include "engine/tar_stream.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/format_signatures.hpp"
#include "formats/gzip_reader.hpp"
#include "formats/read_ahead.hpp"

namespace quarn::engine {

Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(const Path& path,
                                                             formats::GzipIndexing indexing) {
    platform::File file = TRY(platform::File::open_read(path));
    std::array<std::uint8_t, formats::kLongestSignature> magic{};
    const std::size_t n = TRY(file.read_at(0, magic));
    // Read as TAR, an empty file would be an empty archive; it is more likely a failed
    // download or copy.
    if (n == 0) return fail("The file is empty");
    if (n >= 2 &&
        std::equal(formats::kGzipMagic.begin(), formats::kGzipMagic.end(), magic.begin())) {
        std::unique_ptr<formats::GzipReader> gzip =
            TRY(formats::GzipReader::open(std::move(file), std::move(indexing)));
        // Decoding runs ahead on a thread of its own, overlapping the writing of entries.
        if (!gzip->decodes_pieces() && formats::read_ahead_useful())
            return formats::make_read_ahead(std::move(gzip));
        return std::unique_ptr<formats::ByteReader>(std::move(gzip));
    }
    if (const auto other = formats::unsupported_format_message(std::span(magic).first(n)))
        return fail(std::string(*other));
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
