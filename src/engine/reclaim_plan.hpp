// Which members the next reclaim step takes. A step takes members from the end of the
// file while their outputs fit the free space and until the data they move outweighs a
// step's fixed costs. Its transaction's journal lists the step's outputs and, where the
// new directory could overwrite the old one, the records of every member that stays;
// that journal must stay within the journal limit, so the planner grows a step that
// would pass it until it does not (a longer step frees more of the file, so the new
// directory fits before the old one and the journal keeps no records), and refuses only
// when free space or the limit leaves no such step. Where free space allows, it grows a
// step whose journal would keep many records in the same way.
#pragma once

#include <cstdint>
#include <span>

#include "engine/reclaim.hpp"
#include "platform/error.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {

// The most journal text a pending member's record takes: four characters per byte of
// its raw record ("255,"), six per byte of its name, 256 for the other fields.
std::uint64_t journal_bound(const zip_layout::RawEntry& entry);

// The widest end records after a new directory (ZIP64 end record and locator, end record
// with the archive's comment).
std::uint64_t end_records_size(std::uint64_t comment_size);

// Whether a new directory of `survivors_size` bytes written at `cutoff`, with
// `end_records` after it, ends before the current directory begins at `directory_offset`.
bool survivors_fit(std::uint64_t cutoff, std::uint64_t survivors_size,
                   std::uint64_t directory_offset, std::uint64_t end_records);

// What the planner knows at a checkpoint.
struct PlanInput {
    std::span<const zip_layout::RawEntry> pending;  // in file order; the last is next
    std::uint64_t directory_offset = 0;             // where the archive's directory begins
    std::uint64_t directory_size = 0;               // the pending members' central records
    std::uint64_t pending_bound = 0;                // their journal_bound, summed
    std::uint64_t end_records = 0;                  // end_records_size of the comment
    std::uint64_t journal_size = 0;                 // the journal as it is now
    std::uint64_t free = 0;                         // free space at the destination
};

struct StepPlan {
    std::size_t first = 0;        // index of the step's first member
    std::uint64_t journal = 0;    // the most its transaction's journal takes
    bool keeps_survivors = false;  // the journal lists the members that stay
};

Result<StepPlan> plan_step(const PlanInput& input, const ReclaimPacing& pacing);

// For opening the archive at `source`: whether a run could take its first step within
// the journal limit, given free space enough.
Status check_first_step(const Path& source, const zip_layout::ZipLayout& layout);

}  // namespace quarn::engine
