/*
 * Gives each (parent, name) pair one lasting id, found by linear probing in a hash table whose
 * size stays a power of two.
 */
#include "engine/name_tree.hpp"

#include <functional>

namespace quarn::engine {
namespace {

std::size_t hash_of(NameTree::Id parent, std::string_view name) {
    return std::hash<std::string_view>{}(name) ^ (parent * 0x9E3779B97F4A7C15ull);
}

}  // namespace

// The root is its own parent at depth 0 and is not entered in the slots.
NameTree::NameTree() : m_nodes{Node{kRoot, 0, 0, 0, 0}}, m_slots(16, 0) {}

std::size_t NameTree::slot_of(Id parent, std::string_view name) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash_of(parent, name) & mask;; at = (at + 1) & mask) {
        const Id held = m_slots[at];
        // A free slot ends the search and is also where the missing pair belongs.
        if (held == 0) return at;
        const Node& node = m_nodes[held - 1];
        if (node.parent == parent && this->name(held - 1) == name) return at;
    }
}

void NameTree::grow() {
    m_slots.assign(m_slots.size() * 2, 0);
    const std::size_t mask = m_slots.size() - 1;
    // Stored pairs are distinct, so refilling needs no name comparison.
    for (Id node = 1; node < m_nodes.size(); ++node) {
        std::size_t at = hash_of(m_nodes[node].parent, name(node)) & mask;
        while (m_slots[at] != 0)
            at = (at + 1) & mask;
        m_slots[at] = node + 1;
    }
}

NameTree::Id NameTree::child(Id parent, std::string_view name) {
    std::size_t at = slot_of(parent, name);
    if (m_slots[at] != 0) return m_slots[at] - 1;
    // Never more than two thirds full, so a free slot ends every probe.
    if ((m_nodes.size() + 1) * 3 > m_slots.size() * 2) {
        // With 16 slots the tenth child triggers this (11 * 3 > 32); the slot found before is then
        // stale.
        grow();
        at = slot_of(parent, name);
    }
    m_nodes.push_back(Node{parent, m_names.size(), name.size(), m_nodes[parent].depth + 1, 0});
    m_names.append(name);
    m_slots[at] = m_nodes.size();
    return m_nodes.size() - 1;
}

}  // namespace quarn::engine
