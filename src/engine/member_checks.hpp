// The checks every reclaim member list passes before it is trusted: the list of a
// freshly parsed ZIP at the start of a run, and the pending list read back from a
// recovery journal. Running the same checks on both means a journal can never
// describe a member that a new run would have refused.
#pragma once

#include <span>
#include <vector>

#include "engine/records.hpp"
#include "platform/error.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {

// The catalogue entry of a ZIP member the layout or a journal describes, and the
// entries of a list of them.
ArchiveEntry catalogue_entry(const zip_layout::RawEntry& raw);
std::vector<ArchiveEntry> catalogue_of(std::span<const zip_layout::RawEntry> entries);
// Whether `entry` is the catalogue entry of `raw` (compared in place, without a copy).
bool is_catalogue_entry_of(const ArchiveEntry& entry, const zip_layout::RawEntry& raw);

// The catalogue rules (names, collisions, folder payloads, encryption), then per
// member in list order: no link or special file, stored or deflated data only.
Status check_reclaim_members(std::span<const zip_layout::RawEntry> entries);
// Only the per-member rules, for a list whose catalogue rules have already passed on
// the same names, sizes and flags (opening has validated its catalogue just before).
Status check_reclaim_member_rules(std::span<const zip_layout::RawEntry> entries);

}  // namespace quarn::engine
