#include "platform/local_time.hpp"

#include <chrono>
#include <ctime>

namespace quarn::platform {
namespace {

// The fields read as if they were UTC, in seconds since 1970.
std::int64_t as_if_utc(const CivilTime& t) {
    using namespace std::chrono;
    const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} /
                       std::chrono::day{static_cast<unsigned>(t.day)}};
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86'400 + t.hour * 3'600 +
           t.minute * 60 + t.second;
}

}  // namespace

// Not mktime: with TZ unset, glibc's mktime examines /etc/localtime again on every call,
// which made listing a ZIP of many members a third slower. localtime_r reads the zone
// once; the instant whose local time shows the fields is found by correcting a guess
// by the offset the guess shows (twice at most, a third time across a clock change).
std::optional<std::int64_t> local_to_utc(const CivilTime& local) {
    const std::int64_t wanted = as_if_utc(local);
    std::int64_t guess = wanted;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto shown = utc_to_local(guess);
        if (!shown) return std::nullopt;
        const std::int64_t difference = wanted - as_if_utc(*shown);
        if (difference == 0) return guess;
        guess += difference;
    }
    // A time the clock skipped (the hour a change to summer time leaves out): the
    // instant the last correction gave, as near as the zone's rules allow.
    return guess;
}

std::optional<CivilTime> utc_to_local(std::int64_t seconds) {
    const auto instant = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (::localtime_r(&instant, &fields) == nullptr) return std::nullopt;
    return CivilTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace quarn::platform
