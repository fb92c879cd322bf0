// The recovery journal of a reclaim run: a small JSON file next to the archive that
// records, before each irreversible step, what the run is about to do. It is the
// only state that outlives a run, so it is written crash-safely (temporary file,
// flush, rename with a flushed folder) and read back with every consistency check
// before anything trusts it.
//
// File form: {"checksum":"<sha256 of the state's canonical text>","state":{...}}.
// The checksum is taken over the canonical serialization (journal_json.hpp), not
// over the file's own bytes, so a reader accepts any formatting with the same values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/records.hpp"
#include "formats/sha256.hpp"
#include "platform/error.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {

namespace journal_json {
struct JournalTextCache;
}

// Limit on the journal file, on writing and on reading.
inline constexpr std::uint64_t kMaxJournalSize = 134'217'728;
// The archive prefix a transaction fingerprints: min(cutoff, this).
inline constexpr std::uint64_t kPrefixDigestLimit = 65'536;
inline constexpr std::uint32_t kJournalVersion = 1;

// One finished output: what was written for a member and what its content hashes to.
struct OutputRecord {
    std::string name;
    std::uint64_t size = 0;  // bytes written; 0 for a folder
    bool is_dir = false;
    std::string sha256;  // lowercase hex of the content; empty for a folder
    friend bool operator==(const OutputRecord&, const OutputRecord&) = default;
};

// The member whose output is being written. `identity` is set once the output
// exists, and is the only proof that a file found there was created by this program.
struct Active {
    std::string name;
    std::optional<Identity> identity;
    friend bool operator==(const Active&, const Active&) = default;
};

// A metadata commit in flight: the last pending member is being cut off.
struct Transaction {
    std::uint64_t cutoff = 0;  // header_offset of the member being removed
    OutputRecord output;       // its verified output
    std::uint64_t prefix_length = 0;
    std::string prefix_sha256;  // of the archive's first prefix_length bytes
    friend bool operator==(const Transaction&, const Transaction&) = default;
};

// The recovery state. Members are stored with their raw central records, so every
// commit can write the surviving directory back byte for byte.
struct Journal {
    std::uint32_t version = kJournalVersion;
    Path source;
    Identity source_identity;
    Path destination;
    std::uint64_t original_size = 0;
    std::uint64_t checkpoint_size = 0;
    std::uint64_t checkpoint_mtime = 0;  // nanoseconds since 1970-01-01 UTC
    std::vector<std::uint8_t> comment;
    std::vector<zip_layout::RawEntry> pending;  // ascending header_offset; last is next
    std::vector<OutputRecord> completed;        // in completion order
    std::optional<Active> active;
    std::optional<Transaction> transaction;
    std::uint64_t total_size = 0;
    std::uint64_t total_entries = 0;
    friend bool operator==(const Journal&, const Journal&) = default;
};

// The file form: the state with the checksum of its canonical text.
struct Envelope {
    std::string checksum;
    Journal state;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Lowercase hexadecimal SHA-256, 64 characters: the journal checksum, output digests
// and the archive prefix digest.
using formats::sha256_hex;

// Writes journals for one run. It keeps its serialization buffer and the text of the
// pending members between writes, because a run rewrites the whole journal several
// times per member and changes little of it each time.
class JournalWriter {
public:
    explicit JournalWriter(Path journal_path) : m_path(std::move(journal_path)) {}

    const Path& path() const { return m_path; }
    // Bytes of the journal this writer wrote last (0 before its first write).
    std::uint64_t size() const { return m_buffer.size(); }
    // Replaces the journal file crash-safely: at every moment the path holds either
    // the previous complete journal or the new one. A failure leaves the previous
    // journal in place and removes the temporary file this call created.
    Status write(const Journal& journal);

private:
    Path m_path;
    std::string m_buffer;
    std::shared_ptr<journal_json::JournalTextCache> m_text_cache;
};

// One-shot form of JournalWriter::write.
Status write_journal(const Path& journal_path, const Journal& journal);

// Reads and validates a journal; the file is never changed or deleted.
Result<Journal> read_journal(const Path& journal_path);

// The largest journal a new run over `members` of the archive at `source` (with its
// `comment`) can write: the exact text of the full pending list, plus room for what a
// run adds to it (one member's transaction, the checkpoint numbers) and for what is not
// known before it starts (the destination folder's path). Members only ever move from
// the pending list to the shorter completed records, so no later journal is longer.
Result<std::uint64_t> largest_journal_size(const Path& source,
                                           std::span<const zip_layout::RawEntry> members,
                                           std::span<const std::uint8_t> comment);
// Refuses, with the writer's own message, members whose journal might not fit the limit;
// a new run and the opening of an archive apply the same rule.
Status check_journal_limit(const Path& source, std::span<const zip_layout::RawEntry> members,
                           std::span<const std::uint8_t> comment);

// Removes the temporary files a journal write interrupted by a crash left beside the
// journal: exactly the names write() makes for this journal. Only while the archive is
// held exclusively, so no run can be writing them; failures are ignored.
void remove_stale_temporaries(const Path& journal_path);

}  // namespace quarn::engine
