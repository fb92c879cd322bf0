// Converting ZIP members' MS-DOS times (local wall-clock time) to instants, as listing
// does for every member that carries no UTC time: the platform's conversion against
// mktime, which glibc, with TZ unset, answers by examining /etc/localtime again on every
// call. Run with TZ unset to see the difference a user's machine sees.
#include <benchmark/benchmark.h>

#include <ctime>

#include "platform/local_time.hpp"

namespace {

// One wall-clock time per member of a large archive: a minute apart over some months.
quarn::platform::CivilTime nth_time(std::int64_t i) {
    return {2024, static_cast<int>(1 + (i / 43'200) % 12), static_cast<int>(1 + (i / 1'440) % 28),
            static_cast<int>((i / 60) % 24), static_cast<int>(i % 60), 0};
}

void BM_LocalToUtc(benchmark::State& state) {
    std::int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::platform::local_to_utc(nth_time(i++)));
}
BENCHMARK(BM_LocalToUtc);

void BM_Mktime(benchmark::State& state) {
    std::int64_t i = 0;
    for (auto _ : state) {
        const quarn::platform::CivilTime t = nth_time(i++);
        std::tm fields{};
        fields.tm_year = t.year - 1900;
        fields.tm_mon = t.month - 1;
        fields.tm_mday = t.day;
        fields.tm_hour = t.hour;
        fields.tm_min = t.minute;
        fields.tm_isdst = -1;
        benchmark::DoNotOptimize(std::mktime(&fields));
    }
}
BENCHMARK(BM_Mktime);

}  // namespace

BENCHMARK_MAIN();
