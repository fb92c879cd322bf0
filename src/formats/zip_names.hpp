// ZIP member names: the one decoding that listing, extraction, the strict layout and
// the recovery journal all use, so every part of the program names a member alike.
//
// APPNOTE knows two encodings, UTF-8 when general-purpose bit 11 is set and IBM code
// page 437 otherwise, but real archives need two more rules, taken in this order:
//  1. flag bit 11: the raw name is UTF-8;
//  2. an Info-ZIP Unicode Path field (0x7075, version 1) whose CRC-32 matches the raw
//     name: its UTF-8 text (a field whose CRC does not match was written for another
//     name and is ignored, as unzip ignores it);
//  3. "version made by" names Unix (3) or macOS (19) and the raw name is valid UTF-8:
//     the raw name is UTF-8. Info-ZIP zip on Linux and macOS stores the bytes of the
//     file system's UTF-8 names without setting bit 11; unzip, bsdtar and 7-Zip read
//     them as UTF-8;
//  4. otherwise code page 437 (every byte string decodes).
// An MS-DOS or Windows host keeps code page 437 even for bytes that happen to form
// UTF-8: those writers used the OEM code page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace quarn::formats {

// The fields of a central-directory record that decide its name.
struct ZipNameFields {
    std::span<const std::uint8_t> raw;    // the name as stored
    std::uint16_t flags = 0;              // general-purpose flags
    std::uint16_t version_made_by = 0;    // upper byte: host system
    std::span<const std::uint8_t> extra;  // the record's extra-field block
};

// What a name flagged as UTF-8 whose bytes are not UTF-8 becomes: an error (where the
// exact name matters, as in reclaim), or text with U+FFFD for each broken sequence
// (where a listing must go on).
enum class BrokenUtf8 { Refuse, Replace };

// The name by the rules above; fails only for a flagged name that is not UTF-8 and
// BrokenUtf8::Refuse: "Invalid UTF-8 ZIP filename", with the decoding error as cause.
Result<std::string> decode_zip_name(const ZipNameFields& fields,
                                    BrokenUtf8 broken = BrokenUtf8::Refuse);

// Rules 1 and 4 alone. Recovery journals written before rules 2 and 3 were adopted
// hold names decoded this way; resuming such a run must still recognise them.
Result<std::string> decode_zip_name_by_flag(std::span<const std::uint8_t> raw, std::uint16_t flags);

// The data of the first extra field with `id`. A malformed tail of the block ends the
// walk without failing: names and sizes must stay readable when some writer left
// padding behind (peers tolerate it too). The strict layout walks blocks itself.
std::optional<std::span<const std::uint8_t>> find_zip_extra(std::span<const std::uint8_t> block,
                                                            std::uint16_t id);

}  // namespace quarn::formats
