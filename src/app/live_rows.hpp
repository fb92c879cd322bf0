// Which rows of a list are still shown, when rows leave one by one in any order: the
// list of a shrinking archive loses members while it is drawn. Counting, finding the
// n-th shown row and taking one out each cost O(log n); until the first row leaves,
// nothing beyond the count is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::app {

class LiveRows {
public:
    // `count` rows, all shown.
    void reset(std::size_t count);
    std::size_t size() const { return m_shown; }
    bool shown(std::size_t row) const { return m_flags.empty() || m_flags[row] != 0; }
    void remove(std::size_t row);
    // The row (of all `count`) that is the `nth` shown one.
    std::size_t nth(std::size_t nth) const;
    // How many shown rows come before `row`: its number among them when it is shown.
    std::size_t before(std::size_t row) const;

private:
    std::size_t m_count = 0;
    std::size_t m_shown = 0;
    // A Fenwick tree of the shown flags (1-based), and the flags themselves.
    std::vector<std::uint32_t> m_tree;
    std::vector<std::uint8_t> m_flags;
};

}  // namespace quarn::app
