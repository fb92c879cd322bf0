// Record signatures, sizes and field values of the ZIP format (PKWARE APPNOTE 6.3),
// shared by the ZIP reader and writer.
#pragma once

#include <cstdint>

namespace quarn::formats::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;      // "PK\3\4"
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;    // "PK\1\2"
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;        // "PK\5\6"
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;   // "PK\6\6"
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064B50;  // "PK\6\7"

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64EndLocatorSize = 20;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodAesEncrypted = 99;  // WinZip AES: always encrypted

inline constexpr std::uint8_t kHostMsDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;

// A 32-bit size or offset with this value, or a 16-bit count with 0xFFFF, means "see
// the ZIP64 record".
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

}  // namespace quarn::formats::zip
