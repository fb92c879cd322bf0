// Opens a file as a TAR byte stream: gzip is decompressed transparently, BZIP2 and XZ
// are recognised by their signatures only to be refused, anything else is read as is.
#pragma once

#include <memory>

#include "engine/records.hpp"
#include "formats/byte_reader.hpp"

namespace quarn::engine {

Result<std::unique_ptr<formats::ByteReader>> open_tar_stream(const Path& path);

}  // namespace quarn::engine
