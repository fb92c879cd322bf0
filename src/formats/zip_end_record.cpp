/*
 * Scans the tail backwards and lets the first signature it meets decide the outcome: a found
 * record, or a failure that stops the search. Offsets are turned from tail positions into file
 * positions, so a record's computed end can be compared directly with the file size.
 */
#include "formats/zip_end_record.hpp"

#include "formats/byte_order.hpp"

namespace quarn::formats::zip {

Result<std::optional<FoundEndRecord>> find_end_record(std::span<const std::uint8_t> tail,
                                                      std::uint64_t file_size) {
    if (tail.size() < kEndRecordSize) return std::nullopt;
    // Needs `file_size` to be at least `tail.size()`, or this unsigned subtraction wraps.
    const std::uint64_t tail_start = file_size - tail.size();
    // Where a signature's record and comment would end, from its place in the tail.
    const auto end_of = [&](std::size_t i) {
        return tail_start + i + kEndRecordSize + load_u16(tail.data() + i + 20);
    };
    // Starting 22 bytes before the end keeps the fixed part of each candidate inside the tail, so
    // `end_of` can read the comment length at offset 20.
    for (std::size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        if (load_u32(tail.data() + i) != kEndRecordSignature) continue;
        const std::uint64_t end = end_of(i);
        if (end > file_size)
            return fail(
                "ZIP archive is damaged or ambiguous: its end record declares a comment longer "
                "than the bytes that follow it");
        if (end < file_size) {
            for (std::size_t j = i; j-- > 0;)
                if (load_u32(tail.data() + j) == kEndRecordSignature && end_of(j) == file_size)
                    return fail(
                        "ZIP archive is damaged or ambiguous: its comment holds another end "
                        "record");
        }
        FoundEndRecord found;
        static_cast<EndRecord&>(found) = decode_end_record(tail.subspan(i));
        found.position = tail_start + i;
        found.trailing = file_size - end;
        return found;
    }
    return std::nullopt;
}

}  // namespace quarn::formats::zip
