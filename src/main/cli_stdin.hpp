// An archive from standard input ("-"): the byte stream the engine's one-pass jobs read
// a TAR or TAR.GZ from, front to back, without a copy anywhere.
#pragma once

#include <memory>

#include "formats/byte_reader.hpp"

namespace quarn::cli {

std::unique_ptr<formats::ByteReader> standard_input();

}  // namespace quarn::cli
