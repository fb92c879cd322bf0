#include "app/live_rows.hpp"

#include <bit>

namespace quarn::app {

void LiveRows::reset(std::size_t count) {
    m_count = m_shown = count;
    m_tree.clear();
    m_flags.clear();
}

void LiveRows::remove(std::size_t row) {
    if (row >= m_count || !shown(row)) return;
    if (m_flags.empty()) {
        // Every row shown: node i covers the (i & -i) rows that end at it.
        m_flags.assign(m_count, 1);
        m_tree.resize(m_count + 1);
        for (std::size_t i = 1; i <= m_count; ++i)
            m_tree[i] = static_cast<std::uint32_t>(i & (~i + 1));
    }
    m_flags[row] = 0;
    --m_shown;
    for (std::size_t i = row + 1; i <= m_count; i += i & (~i + 1))
        --m_tree[i];
}

std::size_t LiveRows::nth(std::size_t nth) const {
    if (m_flags.empty()) return nth;
    // Down the tree: the longest run of rows whose shown count stays at most `nth`.
    std::size_t at = 0;
    std::size_t left = nth;
    for (std::size_t step = std::bit_floor(m_count); step != 0; step >>= 1)
        if (at + step <= m_count && m_tree[at + step] <= left) {
            at += step;
            left -= m_tree[at];
        }
    return at;
}

std::size_t LiveRows::before(std::size_t row) const {
    if (m_flags.empty()) return row;
    std::size_t sum = 0;
    for (std::size_t i = row; i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

}  // namespace quarn::app
