// Reading ahead on a thread of its own: the wrapped stream's reads (file reads,
// decoding, CRC-32) run up to a few chunks ahead of the consumer, so they overlap what
// the consumer does with the data (writing it out, hashing it). On a machine with two
// cores this nearly halves the time of extracting a large member.
//
// Data, the end and errors reach the consumer in exactly the order and at exactly the
// place the wrapped stream gives them; only their timing changes. Memory is bounded:
// `depth` chunks of `chunk` bytes. Destroying the reader stops the thread after the
// read in progress.
#pragma once

#include <memory>

#include "formats/byte_reader.hpp"

namespace quarn::formats {

inline constexpr std::size_t kReadAheadChunk = 1024 * 1024;
inline constexpr std::size_t kReadAheadDepth = 3;

// Whether reading ahead can pay off here: only with a second hardware thread.
bool read_ahead_useful();

// Wraps `source`; returns it unwrapped when no thread can be started.
std::unique_ptr<ByteReader> make_read_ahead(std::unique_ptr<ByteReader> source,
                                            std::size_t chunk = kReadAheadChunk,
                                            std::size_t depth = kReadAheadDepth);

}  // namespace quarn::formats
