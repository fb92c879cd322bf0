// The records every engine operation shares: a catalogue entry, the progress record,
// the outcome of a job, file identity, and the path helpers all jobs start with.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"
#include "platform/identity.hpp"

namespace quarn::engine {

using Path = std::filesystem::path;
using Identity = platform::FileIdentity;

// One catalogue entry, in archive order.
struct ArchiveEntry {
    std::string name;  // exactly as stored (may use '/' or '\', may end with '/')
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    bool is_dir = false;
    bool encrypted = false;
    // Details a long listing shows; they say nothing about what extraction writes, so
    // they take no part in comparing entries.
    std::int32_t method = -1;             // ZIP compression method; -1 for TAR
    std::optional<std::uint32_t> crc32{};  // ZIP only
    std::uint32_t dos_date_time = 0;      // modification time, MS-DOS date << 16 | time; 0 unknown
    // What extraction restores. `modified`: the member's modification time in
    // nanoseconds since 1970-01-01 00:00 UTC (negative before it), from the most exact
    // source the archive has; absent when it records none. `mode`: the Unix permission
    // bits (07777 at most) when the archive carries a Unix mode, absent otherwise.
    std::optional<std::int64_t> modified{};
    std::optional<std::uint32_t> mode{};
    friend bool operator==(const ArchiveEntry& a, const ArchiveEntry& b) {
        return a.name == b.name && a.size == b.size && a.compressed_size == b.compressed_size &&
               a.is_dir == b.is_dir && a.encrypted == b.encrypted;
    }
};

// What a job is doing when it reports progress.
enum class Stage {
    Extract,  // extraction, and reclaim writing a member
    Test,
    Create,
    Commit,  // reclaim, after each member's metadata commit
    // How a job ended, in the last record the window keeps of it (no job sends these).
    Completed,
    Cancelled,
};

// How a job ended: a cancelled job returns its outcome like a completed one.
enum class JobStatus { Completed, Cancelled };

// "completed" or "cancelled": the status where it leaves the program (the command
// line's JSON, the self-test report).
std::string_view status_text(JobStatus status);

// What a job hands its progress sink.
struct ProgressUpdate {
    Stage stage = Stage::Extract;
    std::string name;    // entry being processed
    std::string detail;  // the sentence for the user
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t archive_size = 0;
    std::uint64_t reclaimed = 0;
    // What earlier runs of a resumed job had done (of `current` and `bytes_done`): speed
    // and time left count only what this run did.
    std::uint64_t entries_at_start = 0;
    std::uint64_t bytes_at_start = 0;
    friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};

// What a finished job returns.
struct JobOutcome {
    JobStatus status = JobStatus::Completed;
    Path destination;
    std::optional<Path> created_archive;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t archive_size = 0;
    std::uint64_t reclaimed = 0;
    friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
};

using ProgressSink = std::function<void(ProgressUpdate)>;
using CancelFlag = std::atomic<bool>;

inline bool cancel_requested(const CancelFlag& cancel) {
    return cancel.load(std::memory_order_relaxed);
}

struct IdentityAndLinks {
    Identity identity;
    std::uint64_t links = 0;
};

// Absolute path, folded lexically (no link is resolved), without a trailing separator.
Result<Path> make_absolute(std::string_view text);
Result<IdentityAndLinks> read_identity(const platform::File& file);
Result<Identity> path_identity(const Path& path);
// The archive path with ".quarn-journal.json" appended to its last component.
Path journal_path_for(const Path& archive);
// Whether `name` is a temporary name a journal write makes for the journal file named
// `journal_name`: "<journal_name>.<pid>-<time ns>-<counter>.tmp". A reclaim run removes
// every such name beside the journal as what a killed run left.
bool is_temporary_name(std::string_view name, std::string_view journal_name);

// The text of a path for messages and JSON (file names are UTF-8 here), and back.
inline std::string path_text(const Path& path) {
    return platform::path_to_utf8(path);
}
inline Path path_from_text(std::string_view text) {
    return platform::path_from_utf8(text);
}

}  // namespace quarn::engine
