// The pass extraction and the integrity test make over an archive's members, ZIP or
// TAR: in catalogue order, with a check for cancellation before each member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/opening.hpp"
#include "engine/records.hpp"
#include "formats/byte_reader.hpp"
#include "platform/file.hpp"

namespace quarn::engine {

// Opens the data of the member being visited; a visitor that needs none (a folder)
// does not call it. The reader stays valid until the visitor returns.
using OpenMemberData = std::function<Result<formats::ByteReader*>()>;
using MemberVisitor = std::function<Status(std::size_t index, const OpenMemberData& open_data)>;

// How closely a TAR read again must agree with its catalogue. Extraction writes only
// the names the catalogue promised (and the destination was checked for), so each header
// must be the catalogue's entry at its place; the integrity test reads whatever data
// stands at each place, and only needs no more entries than listed.
enum class TarMatch { Count, Entry };

// Visits every catalogue entry of `summary`. A TAR is read again from its start ("TAR
// archive changed during extraction" where it does not agree with the catalogue as
// `match` asks) and to its end after the last member, so a gzip trailer is checked.
// Cancellation ends the pass with a cancelled error.
Status for_each_member(const ArchiveSummary& summary, TarMatch match, const CancelFlag& cancel,
                       const MemberVisitor& visit);

// The ZIP form of the pass, over an archive already open as `file` (a run that holds the
// archive locked reads it through its own handle); the catalogue is the reader's, in its
// order.
Status for_each_zip_member(const ArchiveSummary& summary, platform::File file,
                           const CancelFlag& cancel, const MemberVisitor& visit);

// The progress record of a pass at catalogue entry `index`, with `bytes_done` of the
// archive's unpacked bytes behind it.
ProgressUpdate member_progress(const ArchiveSummary& summary, std::size_t index, Stage stage,
                               std::string detail, std::uint64_t bytes_done);
// The same for member number `position` (from 1) of an archive read as a stream, with
// no totals known ahead and `archive_bytes` of the stream read so far.
ProgressUpdate stream_progress(const ArchiveEntry& entry, std::uint64_t position, Stage stage,
                               std::string detail, std::uint64_t bytes_done,
                               std::uint64_t archive_bytes);

}  // namespace quarn::engine
