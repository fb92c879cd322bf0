// Modification times and Unix modes as ZIP and TAR record them: which field wins, how
// the 32-bit extended timestamp wraps, pax fractions, and what the writer stores.
#include <cstdio>

#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "formats/format_fixtures.hpp"
#include "formats/tar_reader.hpp"
#include "formats/zip_metadata.hpp"
#include "formats/zip_reader.hpp"
#include "formats/zip_writer.hpp"
#include "support/tar_builder.hpp"
#include "support/zip_builder.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using fixtures::MemoryReader;
namespace zip = formats::zip;

// Expected times are signed counts of nanoseconds since 1970, so whole seconds are multiplied by
// this before they are compared with a `modified` value.
constexpr std::int64_t kSecond = 1'000'000'000;
// The high byte names the host system (3 Unix, 0 MS-DOS) and the low byte holds the version times
// ten: 0x1E is 30, hence 3.0.
constexpr std::uint16_t kHostUnix = 0x031E;  // Unix, 3.0
constexpr std::uint16_t kHostDos = 0x0014;   // MS-DOS, 2.0
// 2038-01-20 10:00:00 UTC: past the signed 32-bit range of time_t.
constexpr std::int64_t k2038 = 2'147'594'400;
// 0x0021 is year 0 (1980), month 1 in bits 5 to 8, day 1 in the low five bits.
constexpr zip::DosDateTime kDos1980{0x0021, 0};
// The same instant as k2038, in UTC: 58 years after 1980, month 1, day 20, and hour 10 in the bits
// from 11 up.
constexpr zip::DosDateTime kDos2038{static_cast<std::uint16_t>((58 << 9) | (1 << 5) | 20),
                                    static_cast<std::uint16_t>(10 << 11)};

// The data is one flag byte and a single 32-bit time, whatever the flags announce; with the
// four-byte id and length the field takes 9 bytes. Flag bit 0 says that a modification time is
// present.
Bytes extended_timestamp(std::uint8_t flags, std::uint32_t seconds) {
    Bytes data{flags};
    put_u32(data, seconds);
    return testing::extra_field(zip::kExtendedTimestampExtraId, data);
}

// NTFS field: reserved, then tag 1 with modification, access and creation times.
Bytes ntfs_times(std::uint64_t ticks_since_1601) {
    Bytes data;
    put_u32(data, 0);  // reserved
    put_u16(data, 1);  // tag: the three times
    // Length of tag 1: three 8-byte times. It must change together with the values written below.
    put_u16(data, 24);
    put_u64(data, ticks_since_1601);  // modification
    put_u64(data, ticks_since_1601);  // access
    put_u64(data, ticks_since_1601);  // creation
    return testing::extra_field(zip::kNtfsExtraId, data);
}

// Subtracting this from an NTFS time and multiplying by 100 gives nanoseconds since 1970.
constexpr std::uint64_t kNtfsEpoch = 116'444'736'000'000'000;  // 1970 in 100-ns steps since 1601

// The order of the arguments is the order of the fields in the record, which lets the cases put
// the losing field first.
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ZipMetadata, TimeFromTheMostExactFieldPresent) {
    struct Case {
        const char* label;
        Bytes extra;
        zip::DosDateTime dos;
        std::optional<std::int64_t> modified;
    };
    // The 32-bit seconds are ambiguous, and the MS-DOS date settles them: 2,147,594,400 read as
    // signed would land in 1901, but beside a 2038 date it stays positive, while 0xFFFFFFFF beside
    // a 1980 date becomes -1. Cases that expect no time carry an MS-DOS date without a valid month
    // and day, because a usable date would be taken as the fallback. NTFS tick 1 lies about 11.6
    // billion seconds before 1970, more nanoseconds than a signed 64-bit count can hold.
    const Case cases[] = {
        {"extended timestamp", extended_timestamp(0x01, 1'000'000'000), kDos1980,
         1'000'000'000 * kSecond},
        {"extended timestamp past 2038, as the MS-DOS date says", extended_timestamp(0x03, k2038),
         kDos2038, k2038 * kSecond},
        {"extended timestamp before 1970 (a negative time_t cut to 32 bits)",
         extended_timestamp(0x01, 0xFFFFFFFF), kDos1980, -kSecond},
        {"NTFS times keep their 100-ns steps", ntfs_times(kNtfsEpoch + 16'000'000'001'234'567),
         kDos1980, 1'600'000'000'123'456'700},
        {"an extended timestamp without a modification time yields to NTFS",
         joined(extended_timestamp(0x02, 5), ntfs_times(kNtfsEpoch + 10'000'000)), kDos1980,
         kSecond},
        {"the extended timestamp wins over NTFS",
         joined(ntfs_times(kNtfsEpoch + 10'000'000), extended_timestamp(0x01, 7)), kDos1980,
         7 * kSecond},
        {"an NTFS time no nanosecond count holds (the year 1601) is no time", ntfs_times(1),
         {0, 0}, std::nullopt},
        {"a truncated extended timestamp is no time", testing::extra_field(0x5455, {0x01, 0x10}),
         {0, 0}, std::nullopt},
        {"no field and no MS-DOS date", {}, {0, 0}, std::nullopt},
        {"an MS-DOS date that names no day", {}, {static_cast<std::uint16_t>(40 << 9), 0},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(zip::member_metadata(kHostUnix, 0, c.dos, c.extra).modified, c.modified);
    }
}

TEST(ZipMetadata, MsDosFieldsAreLocalTimeBothWays) {
    // Whatever this machine's zone: a time written as local MS-DOS fields reads back as
    // the same instant (even seconds, the fields' step).
    for (const std::int64_t seconds : {std::int64_t{645'453'296}, std::int64_t{1'798'777'000},
                                       k2038, std::int64_t{1'719'835'200}}) {
        SCOPED_TRACE(seconds);
        // The second argument selects local time (true) or UTC (false). The instants fall in both
        // January and June or July, so in a zone with daylight saving a wrong offset in either
        // half of the year shows up.
        const zip::DosDateTime dos = zip::dos_date_time(seconds, true);
        // With no extra field, the MS-DOS fields are the only source of the time.
        EXPECT_EQ(zip::member_metadata(kHostUnix, 0, dos, {}).modified, seconds * kSecond);
    }
    // In UTC the fields are fixed: 2038-01-20 10:00:00.
    const zip::DosDateTime utc = zip::dos_date_time(k2038, false);
    EXPECT_EQ(utc.date, kDos2038.date);
    EXPECT_EQ(utc.time, kDos2038.time);
    // The range the fields hold: 1980 at the earliest, 2107 at the latest.
    EXPECT_EQ(zip::dos_date_time(0, false).date, 0x0021);
    // Second 0 is in 1970, before the fields begin, so it is raised to 1980-01-01 at midnight.
    EXPECT_EQ(zip::dos_date_time(0, false).time, 0);
    // 5,000,000,000 seconds falls in 2128 and is lowered to the last day the date can name: 127,
    // the largest 7-bit year, is 2107.
    EXPECT_EQ(zip::dos_date_time(5'000'000'000, false).date, (127 << 9) | (12 << 5) | 31);
}

TEST(ZipMetadata, ModeFromUnixHostsAndFromUnixBitsUnderOtherHosts) {
    struct Case {
        const char* label;
        std::uint16_t made_by;
        std::uint32_t external_attr;
        std::optional<std::uint32_t> mode;
    };
    // The Unix mode sits in the upper 16 bits of the external attributes and the MS-DOS attributes
    // in the low bits. The result drops the file type and keeps the low twelve bits: 0100600 gives
    // 0600, and 0104755 gives 04755 with its set-user-ID bit.
    const Case cases[] = {
        {"Unix file 0600", kHostUnix, 0100600u << 16, 0600},
        {"Unix file 4755 keeps its bits here (extraction drops them)", kHostUnix, 0104755u << 16,
         04755},
        {"Unix folder 0700", kHostUnix, (0040700u << 16) | 0x10, 0700},
        {"Unix host without a mode", kHostUnix, 0, std::nullopt},
        {"MS-DOS host with a Unix mode beside its attributes (p7zip)", kHostDos,
         (0100755u << 16) | 0x8020, 0755},
        {"MS-DOS attributes alone", kHostDos, 0x20, std::nullopt},
        {"MS-DOS host, upper bits that are no file type", kHostDos, 0x12340020, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(zip::member_metadata(c.made_by, c.external_attr, kDos1980, {}).mode, c.mode);
    }
}

// The fixed part of a central record (46 bytes), a name and an extra field.
Bytes central_record(std::uint16_t made_by, zip::DosDateTime dos, std::uint32_t external_attr,
                     const Bytes& extra) {
    const std::string name = "a.txt";
    Bytes r;
    put_u32(r, zip::kCentralRecordSignature);
    put_u16(r, made_by);
    put_u16(r, 20);  // version needed
    put_u16(r, 0);   // flags
    put_u16(r, 0);   // method
    put_u16(r, dos.time);
    put_u16(r, dos.date);
    put_u32(r, 0);  // CRC-32
    put_u32(r, 0);  // compressed size
    put_u32(r, 0);  // size
    // Both lengths come from the real contents, so a record shortened afterwards still declares
    // the full size; the truncation check below relies on that.
    put_u16(r, static_cast<std::uint16_t>(name.size()));
    put_u16(r, static_cast<std::uint16_t>(extra.size()));
    put_u16(r, 0);  // comment length
    put_u16(r, 0);  // disk
    put_u16(r, 0);  // internal attributes
    put_u32(r, external_attr);
    put_u32(r, 0);  // local header offset
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), extra.begin(), extra.end());
    return r;
}

TEST(ZipMetadata, FromARawCentralRecord) {
    const Bytes record =
        central_record(kHostUnix, kDos2038, 0100640u << 16, extended_timestamp(0x01, k2038));
    const auto metadata = zip::member_metadata_of_central_record(record);
    ASSERT_TRUE(metadata) << metadata.error().to_string();
    EXPECT_EQ(metadata->modified, k2038 * kSecond);
    EXPECT_EQ(metadata->mode, 0640u);

    // The whole record is 46 + 5 + 9 = 60 bytes. With three removed the fixed part is intact, but
    // the extra field runs past the end.
    const Bytes cut(record.begin(), record.end() - 3);
    EXPECT_EQ(zip::member_metadata_of_central_record(cut).error().to_string(),
              "ZIP central record is truncated");
    // Here even the 46-byte fixed part is incomplete.
    EXPECT_EQ(zip::member_metadata_of_central_record(std::span(record).first(20)).error().to_string(),
              "ZIP central record is truncated");
    Bytes other = record;
    // Breaks the signature while the length stays right, so the error must be the one for damage,
    // not for truncation.
    other[0] = 'X';
    EXPECT_EQ(zip::member_metadata_of_central_record(other).error().to_string(),
              "ZIP central directory is damaged");
}

TEST(ZipWriter, StoresTheExtendedTimestampInBothHeadersAndModesForFolders) {
    auto file = platform::File::create_anonymous();
    ASSERT_TRUE(file);
    {
        // The inner block ends the writer's life before the file is read back through a duplicate.
        auto writer = ZipWriter::create(*file);
        ASSERT_TRUE(writer);
        ZipEntryOptions folder;
        folder.unix_mode = 0700;
        // The extended time is past the signed 32-bit range, so the reader needs this 2038 date to
        // take it as positive.
        folder.dos_date = kDos2038.date;
        folder.dos_time = kDos2038.time;
        folder.extended_time = k2038;
        ASSERT_TRUE(writer->add_folder("private", folder));
        ZipEntryOptions key;
        key.unix_mode = zip::kUnixRegular | 0600;
        key.extended_time = 645'453'296;
        key.zip64 = true;  // the timestamp follows the ZIP64 field
        ASSERT_TRUE(writer->start_file("private/key", key));
        ASSERT_TRUE(writer->write(fixtures::to_bytes("secret")));
        ASSERT_TRUE(writer->add_folder("plain/"));  // the fixed folder form: no field
        ASSERT_TRUE(writer->finish());
    }
    // The reader takes over the handle it is given; `file` itself is still needed below to read
    // the raw local header.
    auto copy = file->duplicate();
    ASSERT_TRUE(copy);
    auto reader = ZipReader::open(std::move(*copy));
    ASSERT_TRUE(reader) << reader.error().to_string();
    const auto& members = reader->members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "private/");
    EXPECT_EQ(members[0].external_attr, (zip::kUnixDirectory | 0700) << 16);
    // The folder's name was given without a slash and its mode without type bits; the writer
    // supplies both.
    EXPECT_EQ(members[0].metadata, (MemberMetadata{k2038 * kSecond, 0700}));
    EXPECT_EQ(members[1].metadata, (MemberMetadata{645'453'296 * kSecond, 0600}));
    EXPECT_EQ(members[2].external_attr, (zip::kUnixDirectory | 0755) << 16);
    EXPECT_EQ(members[2].dos_date, 0x0021);
    // The local header carries the same field (Info-ZIP's readers take it from there),
    // and the ZIP64 sizes patched into it are still right.
    auto data = reader->open_member(1);
    ASSERT_TRUE(data);
    EXPECT_EQ(fixtures::to_string(fixtures::read_all(**data).value()), "secret");
    // After the fixed header come 11 bytes of name ("private/key"), 20 of ZIP64 field (a 4-byte
    // head and two 8-byte sizes) and 9 of timestamp. The timestamp is therefore the last 9 bytes.
    Bytes local(zip::kLocalHeaderSize + 11 + 20 + 9);
    ASSERT_EQ(file->read_at(members[1].header_offset, local).value(), local.size());
    const Bytes expected_field = extended_timestamp(0x01, 645'453'296);
    EXPECT_TRUE(std::equal(expected_field.begin(), expected_field.end(), local.end() - 9));
}

// ---- TAR -------------------------------------------------------------------------

std::vector<TarHeader> tar_headers(const std::vector<testing::TarEntry>& entries) {
    // Declared before the reader that draws on it, so that it outlives that reader.
    MemoryReader source(fixtures::to_bytes(testing::tar_bytes(entries)));
    TarReader tar(source);
    std::vector<TarHeader> headers;
    for (;;) {
        auto header = tar.next();
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and the next line leaves the loop. An empty optional marks the normal end
        // of the archive.
        EXPECT_TRUE(header) << header.error().to_string();
        if (!header || !*header) break;
        headers.push_back(**header);
    }
    return headers;
}

TEST(TarMetadata, HeaderTimePaxFractionsAndMode) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> pax;  // none: no pax header
        std::uint64_t header_mtime;
        std::optional<std::int64_t> modified;
    };
    // Where pax must win, the header holds a different time (0 or 1), so the source of the result
    // is visible. Digits after the ninth decimal are cut off. The sign covers the fraction too:
    // "-1.25" is -1,250,000,000 nanoseconds, not -750,000,000.
    const Case cases[] = {
        {"the header's seconds", {}, 1'700'000'000, 1'700'000'000 * kSecond},
        {"pax with a fraction", {{"mtime", "1700000000.5"}}, 1, 1'700'000'000 * kSecond + 500'000'000},
        {"pax with nanoseconds and more", {{"mtime", "981173106.1234567891"}}, 1,
         981'173'106 * kSecond + 123'456'789},
        {"pax before 1970", {{"mtime", "-1.25"}}, 0, -1'250'000'000},
        {"pax past 2038", {{"mtime", "2147594400"}}, 0, k2038 * kSecond},
        {"an unreadable pax time leaves the header's", {{"mtime", "12x"}}, 42, 42 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<testing::TarEntry> entries;
        // An 'x' header describes the entry after it, so it has to go in before the file.
        if (!c.pax.empty()) entries.push_back(testing::pax_header('x', c.pax));
        testing::TarEntry file = testing::tar_file("f.txt", "data");
        file.mtime = c.header_mtime;
        file.mode = 04755;
        entries.push_back(file);
        const auto headers = tar_headers(entries);
        // The pax header is absorbed into the file's entry and is not returned as one of its own.
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].modified, c.modified);
        EXPECT_EQ(headers[0].mode, 04755u);
    }
}

TEST(TarMetadata, Base256TimesAndAnEmptyModeField) {
    testing::TarEntry file = testing::tar_file("f.txt", "");
    std::string block = testing::tar_header(file);
    // GNU base-256: 0x80 lead byte, big-endian; 0xFF-led values are negative.
    const auto put_time = [&](std::string& header, std::int64_t seconds) {
        const bool negative = seconds < 0;
        auto value = static_cast<std::uint64_t>(seconds);
        // Fills bytes 147 down to 137, lowest byte first. The field is wider than 64 bits, so a
        // negative value gets 0xFF shifted in from the top; otherwise its upper bytes would turn
        // to zero. For -86,400 the field ends in FE AE 80 and all bytes before are FF.
        for (int i = 11; i >= 1; --i) {
            header[static_cast<std::size_t>(136 + i)] = static_cast<char>(value & 0xFF);
            value = negative ? (value >> 8) | (std::uint64_t{0xFF} << 56) : value >> 8;
        }
        header[136] = static_cast<char>(negative ? 0xFF : 0x80);
        std::fill(header.begin() + 100, header.begin() + 108, '\0');  // no mode digits
        // The checksum over the changed block.
        std::fill(header.begin() + 148, header.begin() + 156, ' ');
        // Summed only after the time and mode are changed, with the checksum field itself counted
        // as spaces, as the TAR format requires.
        unsigned sum = 0;
        for (const char c : header)
            sum += static_cast<unsigned char>(c);
        char digits[8];
        // 512 bytes of 255 add up to 0377000 at most, so six octal digits always suffice. Seven
        // characters are copied, and the eighth byte of the field keeps its space.
        std::snprintf(digits, sizeof digits, "%06o", sum);  // six digits, then NUL, space
        std::copy(digits, digits + 7, header.begin() + 148);
    };
    // One time before 1970, and one above 8,589,934,591, the largest value that eleven octal
    // digits can express.
    for (const std::int64_t seconds : {std::int64_t{-86'400}, std::int64_t{9'000'000'000}}) {
        SCOPED_TRACE(seconds);
        std::string header = block;
        put_time(header, seconds);
        // The file is empty, so the two zero blocks that end an archive follow its header
        // directly.
        MemoryReader source(fixtures::to_bytes(header + std::string(1024, '\0')));
        TarReader tar(source);
        const auto entry = tar.next();
        ASSERT_TRUE(entry && *entry) << (entry ? "end" : entry.error().to_string());
        EXPECT_EQ((*entry)->modified, seconds * kSecond);
        EXPECT_EQ((*entry)->mode, std::nullopt);
    }
}

}  // namespace
}  // namespace quarn::formats
