/*
 * Matches a file's first bytes against a constant table of signatures and returns the refusal text
 * of the entry they begin with, or nothing.
 */
#include "formats/format_signatures.hpp"

#include <algorithm>
#include <array>

namespace quarn::formats {
namespace {

struct Signature {
    std::string_view bytes;
    std::string_view message;
};

using namespace std::string_view_literals;

constexpr std::string_view kBzip2OrXz =
    "BZIP2 and XZ archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ.";

// A new entry longer than kLongestSignature needs that constant raised, or callers read too few
// bytes to match it. The XZ literal is split because "\xFD7" would parse as one hex escape, and
// the sv suffix keeps its final NUL, giving 6 bytes.
constexpr std::array kSignatures = {
    Signature{"BZh"sv, kBzip2OrXz},
    Signature{"\xFD" "7zXZ\0"sv, kBzip2OrXz},
    Signature{"7z\xBC\xAF\x27\x1C"sv,
              "7z archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ."},
    // RAR 1.5 to 4 continue with 00, RAR 5 with 01 00.
    Signature{"Rar!\x1A\x07"sv,
              "RAR archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ."},
    Signature{"\x28\xB5\x2F\xFD"sv,
              "Zstandard (zstd) archives are not supported in Quarn v1. Choose ZIP, TAR, or "
              "TAR.GZ."},
    // The magic, then version 1 (the only one defined).
    Signature{"LZIP\x01"sv,
              "lzip archives are not supported in Quarn v1. Choose ZIP, TAR, or TAR.GZ."},
    Signature{"\x1F\x9D"sv,
              "Unix compress (.Z) archives are not supported in Quarn v1. Choose ZIP, TAR, or "
              "TAR.GZ."},
};

}  // namespace

std::optional<std::string_view> unsupported_format_message(
    std::span<const std::uint8_t> first_bytes) {
    for (const Signature& s : kSignatures) {
        // Input shorter than a signature cannot match it, and std::equal would read past its end.
        if (first_bytes.size() < s.bytes.size()) continue;
        // Where char is signed, '\xFD' is -3 and would never equal the byte 253 without the cast.
        if (std::equal(s.bytes.begin(), s.bytes.end(), first_bytes.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return s.message;
    }
    return std::nullopt;
}

}  // namespace quarn::formats
