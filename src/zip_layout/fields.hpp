// Bounded access to the parts of ZIP records for the strict parser and the metadata
// commit; the records themselves are defined once, in formats/zip_records.hpp.
// Internal to zip_layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/zip_records.hpp"
#include "platform/error.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {

namespace zip = formats::zip;

namespace detail {

// Patched data, strong encryption and a masked directory: records reclaim cannot
// rewrite safely.
inline constexpr std::uint16_t kUnsupportedFlags =
    zip::kFlagPatchedData | zip::kFlagStrongEncryption | zip::kFlagMaskedDirectory;

// `length` bytes at `offset` of a record whose length a check before the read has
// already established. A failure means that check is missing: it is reported as
// "Truncated ZIP metadata", never a crash.
Result<std::span<const std::uint8_t>> bytes_at(std::span<const std::uint8_t> record,
                                               std::size_t offset, std::size_t length);

// The raw name bytes of an entry's central record, as stored (names are compared as
// stored where a decoded name could hide a difference).
Result<std::span<const std::uint8_t>> raw_name_of(const RawEntry& entry);

// a + b for file offsets, or "ZIP offset overflow".
Result<std::uint64_t> add_offsets(std::uint64_t a, std::uint64_t b);

}  // namespace detail
}  // namespace quarn::zip_layout
