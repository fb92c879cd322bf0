// Extra-field blocks: a sequence of (header id u16, data size u16, data) fields.
#include "formats/byte_order.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout {

Result<std::optional<std::span<const std::uint8_t>>> find_extra_field(
    std::span<const std::uint8_t> block, std::uint16_t header_id) {
    std::optional<std::span<const std::uint8_t>> found;
    // The whole block is walked even after a match: a malformed block is refused
    // whichever field is asked for.
    for (std::size_t p = 0; p < block.size();) {
        if (block.size() - p < 4) return fail("Malformed ZIP extra field");
        const std::uint16_t id = formats::load_u16(block.data() + p);
        const std::size_t size = formats::load_u16(block.data() + p + 2);
        if (size > block.size() - p - 4) return fail("Truncated ZIP extra field");
        if (id == header_id) {
            if (found) return fail("Duplicate ZIP extra field");
            found = block.subspan(p + 4, size);
        }
        p += 4 + size;
    }
    return found;
}

}  // namespace quarn::zip_layout
