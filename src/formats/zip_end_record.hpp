// Which end-of-central-directory record a ZIP has: the one decision every ZIP reader of
// the program makes the same way, since readers that pick different records see
// different archives in one file (how a file passes a scanner that reads it one way to
// a user who extracts it another).
//
// The end record is the last signature in the file's final 65,535 + 22 bytes, as Info-ZIP
// unzip, libarchive and Python's zipfile take it; an earlier one never counts. Where
// those readers would still part ways, the file is refused rather than one reading picked:
//  - the record's comment is declared longer than the bytes that follow it (the readers
//    warn, cut the comment, or refuse);
//  - the record is followed by bytes while an earlier signature's comment reaches the
//    end of the file exactly (the last one lies inside the other's comment).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "formats/zip_records.hpp"
#include "platform/error.hpp"

namespace quarn::formats::zip {

struct FoundEndRecord : EndRecord {
    std::uint64_t position = 0;  // in the file
    std::uint64_t trailing = 0;  // bytes after the comment, up to the end of the file
};

// `tail` is the last min(file size, kEndRecordSize + kMaxCommentLength) bytes of a file
// of `file_size` bytes. Nothing when it holds no end-record signature.
Result<std::optional<FoundEndRecord>> find_end_record(std::span<const std::uint8_t> tail,
                                                      std::uint64_t file_size);

}  // namespace quarn::formats::zip
