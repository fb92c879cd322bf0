/*
 * Converts between wall-clock fields and UTC seconds by letting Windows apply the current zone,
 * with SYSTEMTIME and FILETIME as steps in both directions; a system call that fails gives an
 * empty result.
 */
#include "platform/local_time.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {

std::optional<std::int64_t> local_to_utc(const CivilTime& local) {
    SYSTEMTIME wall{};
    wall.wYear = static_cast<WORD>(local.year);
    wall.wMonth = static_cast<WORD>(local.month);
    wall.wDay = static_cast<WORD>(local.day);
    wall.wHour = static_cast<WORD>(local.hour);
    wall.wMinute = static_cast<WORD>(local.minute);
    wall.wSecond = static_cast<WORD>(local.second);
    SYSTEMTIME utc{};
    FILETIME time{};
    // The current zone with the daylight saving rules of that date.
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &wall, &utc) ||
        !::SystemTimeToFileTime(&utc, &time))
        return std::nullopt;
    const std::int64_t ns = win32::filetime_to_unix_ns(time);
    // Rounds down rather than towards zero, so an instant before 1970 lands on the second it falls
    // in: -1,500,000,000 ns gives -(2,499,999,999 / 1,000,000,000) = -2, where plain division
    // would give -1.
    return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

std::optional<CivilTime> utc_to_local(std::int64_t seconds) {
    if (seconds > 900'000'000'000 || seconds < -900'000'000'000) return std::nullopt;
    const auto time = win32::unix_ns_to_filetime(seconds * 1'000'000'000);
    if (!time) return std::nullopt;
    SYSTEMTIME utc{};
    SYSTEMTIME wall{};
    if (!::FileTimeToSystemTime(&*time, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &wall))
        return std::nullopt;
    return CivilTime{wall.wYear, wall.wMonth, wall.wDay, wall.wHour, wall.wMinute, wall.wSecond};
}

}  // namespace quarn::platform
