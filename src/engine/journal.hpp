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
inline constexpr std::string_view kJournalTooLarge =
    "Archive metadata exceeds the 128 MiB recovery-journal limit. Use standard extraction.";
// The archive prefix a transaction fingerprints: min(cutoff, this).
inline constexpr std::uint64_t kPrefixDigestLimit = 65'536;
// New runs write version 2; version 1 journals of earlier runs are still read, settled
// and carried on as version 2.
inline constexpr std::uint32_t kJournalVersion = 2;
inline constexpr std::uint32_t kFirstJournalVersion = 1;

// One finished output: what was written for a member and what its content hashes to.
struct OutputRecord {
    std::string name;
    std::uint64_t size = 0;  // bytes written; 0 for a folder
    bool is_dir = false;
    std::string sha256;  // lowercase hex of the content; empty for a folder
    friend bool operator==(const OutputRecord&, const OutputRecord&) = default;
};

// Version 1: the member whose output is being written. `identity` is set once the
// output exists, and is the only proof that a file found there was created by this
// program.
struct Active {
    std::string name;
    std::optional<Identity> identity;
    friend bool operator==(const Active&, const Active&) = default;
};

// Version 2: the members being extracted in one step, from `cutoff` (a member's local
// header) to the end of the archive's members; the archive's own directory describes
// them. Each file is written under a temporary name made from `nonce`, a random value
// announced here before any of them is created, so any file of such a name is this
// run's own (step_temporary_name).
struct Step {
    std::string nonce;  // 32 lowercase hex digits
    std::uint64_t cutoff = 0;
    std::uint64_t count = 0;
    friend bool operator==(const Step&, const Step&) = default;
};

// A metadata commit in flight. Version 1: the last pending member is being cut off.
// Version 2: the step's members are; their verified outputs are listed, and the
// members that stay are either the first `survivors` of the archive's own directory
// (whose records hash to `survivors_sha256`), or, when the new directory could
// overwrite the old one, the journal's pending list.
struct Transaction {
    std::uint64_t cutoff = 0;  // header_offset of the (first) member being removed
    OutputRecord output;       // version 1: its verified output
    std::uint64_t prefix_length = 0;
    std::string prefix_sha256;          // of the archive's first prefix_length bytes
    std::vector<OutputRecord> outputs;  // version 2, in file order
    std::uint64_t survivors = 0;        // version 2
    std::string survivors_sha256;       // version 2
    friend bool operator==(const Transaction&, const Transaction&) = default;
};

// The recovery state. Version 1 stores every pending member with its raw central
// record and every completed output. Version 2 stores neither: at a checkpoint the
// archive's directory describes the pending members, and only counts of the completed
// ones are kept; its size does not grow with the member count.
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
    std::vector<OutputRecord> completed;        // version 1, in completion order
    std::optional<Active> active;               // version 1
    std::optional<Transaction> transaction;
    std::uint64_t total_size = 0;
    std::uint64_t total_entries = 0;
    std::optional<Step> step;        // version 2
    std::uint64_t done_entries = 0;  // version 2: members extracted and cut off
    std::uint64_t done_files = 0;    // version 2: of them, files
    std::uint64_t done_bytes = 0;    // version 2: their output bytes
    friend bool operator==(const Journal&, const Journal&) = default;
};

// "<nonce>-<index>" as a hidden ".quarn-....part" file beside the output: the temporary
// name of the step's `index`-th member (in file order).
std::string step_temporary_name(std::string_view nonce, std::uint64_t index);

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
// lists between writes, which a version 1 journal rewrites in full at every step.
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

// Removes the temporary files a journal write interrupted by a crash left beside the
// journal: exactly the names write() makes for this journal. Only while the archive is
// held exclusively, so no run can be writing them; failures are ignored.
void remove_stale_temporaries(const Path& journal_path);

}  // namespace quarn::engine
