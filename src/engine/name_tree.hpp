// Folders a job meets, as a tree of names: each node holds only its own name and its
// parent, in flat arrays, so memory grows with the number of folders and not with their
// depth (a path per folder holds every ancestor's name again: the square of the depth for
// a deep chain). Each node carries a few bits of whatever the job remembers about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::engine {

class NameTree {
public:
    using Id = std::size_t;
    static constexpr Id kRoot = 0;

    NameTree();
    // The child of `parent` named `name`, added when it is new.
    Id child(Id parent, std::string_view name);
    Id parent(Id node) const { return m_nodes[node].parent; }
    std::string_view name(Id node) const {
        return std::string_view(m_names).substr(m_nodes[node].name_at, m_nodes[node].name_size);
    }
    std::size_t depth(Id node) const { return m_nodes[node].depth; }
    std::uint8_t& bits(Id node) { return m_nodes[node].bits; }
    std::uint8_t bits(Id node) const { return m_nodes[node].bits; }
    std::size_t size() const { return m_nodes.size(); }

private:
    struct Node {
        Id parent;
        std::size_t name_at;
        std::size_t name_size;
        std::size_t depth;
        std::uint8_t bits;
    };
    std::size_t slot_of(Id parent, std::string_view name) const;
    void grow();

    std::vector<Node> m_nodes;
    std::string m_names;        // every node's name, one after the other
    std::vector<Id> m_slots;    // open addressing over (parent, name): node + 1, 0 when free
};

}  // namespace quarn::engine
