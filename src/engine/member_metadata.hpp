// What extraction gives its outputs besides their data: each member's modification
// time and, where the system has them, its permission bits. Every writer of outputs
// (standard extraction, reclaim) applies them through these functions, to an output
// that is complete and not yet flushed, so that its one flush makes them durable too.
//
// The permission bits never include setuid, setgid or sticky, and the process's umask
// removes bits as it does from any new file, so an output is never more open than its
// archive says. Owners, ACLs and extended attributes are not restored. Windows takes
// the time alone.
#pragma once

#include <span>

#include "engine/records.hpp"
#include "formats/member_metadata.hpp"

namespace quarn::engine {

using formats::MemberMetadata;

// The catalogue entry's time and mode.
MemberMetadata metadata_of(const ArchiveEntry& entry);
// The time and mode a ZIP member's central-directory record carries (its raw bytes,
// as the strict layout keeps them in RawEntry::raw_central).
Result<MemberMetadata> metadata_of_central_record(std::span<const std::uint8_t> raw_central);

// Gives an open output file the member's time and mode (what is absent is left as it
// is). Call it when all data is written and before the output's flush.
Status apply_member_metadata(platform::File& output, const MemberMetadata& metadata);
// The bits a new output may be created with instead of being given them once written
// (a call less per file): the member's bits, unless they keep the owner from reading
// the file, since an output that fails later is recognised by reading it before it is
// removed. What is returned is no longer for apply_member_metadata to apply.
std::optional<std::uint32_t> take_creation_permissions(MemberMetadata& metadata);
// The same for a folder this job made, once everything inside it is written (a file
// created in it later would change its time again).
// `flushed` false: left for the caller's volume flush (platform::set_folder_metadata).
Status apply_folder_metadata(const Path& folder, const MemberMetadata& metadata,
                             bool flushed = true);

}  // namespace quarn::engine
