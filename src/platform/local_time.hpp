// Wall-clock time in this machine's time zone, for the formats that store it (the MS-DOS
// date and time of a ZIP member) and for showing dates the way the user reads them.
#pragma once

#include <cstdint>
#include <optional>

namespace quarn::platform {

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The instant, in seconds since 1970-01-01 UTC, that the local wall-clock time names
// (daylight saving time as the system's rules have it at that date); none when the
// system cannot convert it.
std::optional<std::int64_t> local_to_utc(const CivilTime& local);
// The local wall-clock time of an instant given in seconds since 1970-01-01 UTC.
std::optional<CivilTime> utc_to_local(std::int64_t seconds);

}  // namespace quarn::platform
