#include "engine/format_size.hpp"

#include <array>

#include <fmt/format.h>

namespace quarn::engine {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) * (1.0 / 1024.0);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    // Rounding may show 1024.0 of a unit (1,048,575 B is "1024.0 KB"): the unit stays.
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace quarn::engine
