#include "platform/local_time.hpp"

#include <ctime>

namespace quarn::platform {

std::optional<std::int64_t> local_to_utc(const CivilTime& local) {
    std::tm fields{};
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    fields.tm_isdst = -1;  // whatever the zone's rules say for that date
    const std::time_t utc = std::mktime(&fields);
    if (utc == static_cast<std::time_t>(-1) && fields.tm_year != 69) return std::nullopt;
    return static_cast<std::int64_t>(utc);
}

std::optional<CivilTime> utc_to_local(std::int64_t seconds) {
    const auto instant = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (::localtime_r(&instant, &fields) == nullptr) return std::nullopt;
    return CivilTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace quarn::platform
