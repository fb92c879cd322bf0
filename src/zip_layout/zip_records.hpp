// Record signatures, fixed sizes and bounded field access shared by the parser and the
// metadata commit (APPNOTE 4.3). Internal to zip_layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace quarn::zip_layout::detail {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralRecordSignature = 0x02014B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralRecordSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
// The ZIP64 end record's size field counts the bytes after its first 12.
inline constexpr std::uint64_t kZip64EndRecordMinRemaining = 44;
inline constexpr std::size_t kMaxCommentLength = 0xFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

inline constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kSaturated16 = 0xFFFF;

inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;
// Patched data (bit 5), strong encryption (bit 6), masked directory (bit 13).
inline constexpr std::uint16_t kUnsupportedFlags = 0x2060;

// Fixed-offset fields of records whose length a check before the read has already
// established. A failure means that check is missing: it is reported, never a crash.
Result<std::uint16_t> u16_at(std::span<const std::uint8_t> record, std::size_t offset);
Result<std::uint32_t> u32_at(std::span<const std::uint8_t> record, std::size_t offset);
Result<std::uint64_t> u64_at(std::span<const std::uint8_t> record, std::size_t offset);
// `length` bytes at `offset` of `record`, under the same rule.
Result<std::span<const std::uint8_t>> bytes_at(std::span<const std::uint8_t> record,
                                               std::size_t offset, std::size_t length);

// a + b for file offsets, or "ZIP offset overflow".
Result<std::uint64_t> add_offsets(std::uint64_t a, std::uint64_t b);

}  // namespace quarn::zip_layout::detail
