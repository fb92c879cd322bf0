#include "engine/format_size.hpp"

#include <array>

#include <fmt/format.h>

namespace quarn::engine {
namespace {

constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};

// Above 2^53 bytes the conversion to double rounds before scaling; that text comes
// from the floating-point path it has always come from.
constexpr std::uint64_t kExactDoubleLimit = std::uint64_t{1} << 53;

std::string format_size_in_floating_point(std::uint64_t bytes) {
    double value = static_cast<double>(bytes) * (1.0 / 1024.0);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    // Rounding may show 1024.0 of a unit (1,048,575 B is "1024.0 KB"): the unit stays.
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace

// A listing formats two sizes per member, so the common case is plain integer work:
// below 2^53 a size in a unit is bytes / 2^shift exactly, and its tenths are rounded
// to nearest with ties to even, which is what "{:.1f}" does with that exact value.
std::string format_size(std::uint64_t bytes) {
    if (bytes >= kExactDoubleLimit) return format_size_in_floating_point(bytes);
    std::array<char, 24> text{};
    char* const end = text.data() + text.size();
    char* at = end;
    const auto put_digits = [&](std::uint64_t number) {
        do {
            *--at = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
    };
    if (bytes < 1024) {
        *--at = 'B';
        *--at = ' ';
        put_digits(bytes);
        return std::string(at, end);
    }
    unsigned shift = 10;
    std::size_t unit = 0;
    while (unit + 1 < kUnits.size() && (bytes >> shift) >= 1024) {
        shift += 10;
        ++unit;
    }
    // bytes < 2^53, so ten times it fits.
    const std::uint64_t scaled = bytes * 10;
    std::uint64_t tenths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && tenths % 2 != 0)) ++tenths;
    *--at = kUnits[unit][1];
    *--at = kUnits[unit][0];
    *--at = ' ';
    *--at = static_cast<char>('0' + tenths % 10);
    *--at = '.';
    put_digits(tenths / 10);
    return std::string(at, end);
}

}  // namespace quarn::engine
