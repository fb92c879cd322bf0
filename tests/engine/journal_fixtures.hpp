// Journals for the journal tests: a plausible mid-run state, and strings that
// exercise every escaping rule of the canonical form.
#pragma once

#include <algorithm>
#include <span>
#include <string>

#include "engine/journal.hpp"
#include "engine/journal_json.hpp"
#include "engine/raw_entries.hpp"

namespace quarn::testing {

inline constexpr std::string_view kDigestA =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
inline constexpr std::string_view kDigestB =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Every control character, the quotation mark, the reverse solidus, the solidus,
// DEL, and two-, three- and four-byte UTF-8 sequences.
inline std::string awkward_text() {
    std::string text;
    for (int c = 0; c < 0x20; ++c)
        text.push_back(static_cast<char>(c));
    text += "\"quoted\" back\\slash /solidus/ \x7F caf\u00e9 \u4e2d\u6587 \U0001F600 end";
    return text;
}

// A run in progress: one folder and two files pending, one file completed.
inline engine::Journal sample_journal(const engine::Path& folder) {
    engine::Journal j;
    j.version = 1;
    j.source = folder / "archive.zip";
    j.source_identity = {2049, 9'876'543'210};
    j.destination = folder / "out";
    j.original_size = 200'000;
    j.checkpoint_size = 150'000;
    j.checkpoint_mtime = 1'700'000'000'123'456'789;
    j.comment = {'h', 'i', 0, 255, 10};
    j.pending = {raw_entry("docs/", 0), raw_entry("docs/a.txt", 100, 5),
                 raw_entry("b.bin", 70'000, 4096)};
    j.completed = {{"c.txt", 12, false, std::string(kDigestA)}};
    j.total_size = 5 + 4096 + 12;
    j.total_entries = 4;
    return j;
}

// A run of the current version cutting a step of two members, one file and one folder,
// whose survivors the archive's directory describes.
inline engine::Journal sample_step_journal(const engine::Path& folder) {
    engine::Journal j = sample_journal(folder);
    j.version = engine::kJournalVersion;
    j.pending.clear();
    j.completed.clear();
    j.done_entries = 1;
    j.done_files = 1;
    j.done_bytes = 12;
    j.step = engine::Step{"0123456789abcdef0123456789abcdef", 100, 2};
    engine::Transaction t;
    t.cutoff = 100;
    t.prefix_length = 100;
    t.prefix_sha256 = std::string(kDigestB);
    t.outputs = {{"docs/a.txt", 5, false, std::string(kDigestA)}, {"b/", 0, true, ""}};
    t.survivors = 1;
    t.survivors_sha256 = std::string(kDigestA);
    j.transaction = t;
    return j;
}

// A bound on every journal a run over `members` of the archive at `source` (with its
// `comment`) can write, in the first journal format: the exact text of the full pending
// list, plus room for one member's transaction, the checkpoint numbers at their widest
// and a destination path of up to 4,096 bytes. Members only ever move from the pending
// list to the shorter completed records, so no later journal is longer.
inline Result<std::uint64_t> largest_journal_size(const engine::Path& source,
                                                  std::span<const zip_layout::RawEntry> members,
                                                  std::span<const std::uint8_t> comment) {
    using namespace engine;
    // Every number at its widest, a transaction with an empty name, no destination.
    constexpr std::uint64_t kWidest = UINT64_MAX;
    const std::string digest(64, '0');
    Journal frame;
    frame.source = source;
    frame.source_identity = {kWidest, kWidest};
    frame.original_size = frame.checkpoint_size = frame.checkpoint_mtime = kWidest;
    frame.comment.assign(comment.begin(), comment.end());
    frame.version = kFirstJournalVersion;
    Transaction widest;
    widest.cutoff = widest.prefix_length = kWidest;
    widest.output = OutputRecord{"", kWidest, false, digest};
    widest.prefix_sha256 = digest;
    frame.transaction = widest;
    frame.total_size = frame.total_entries = kWidest;
    std::string text;
    TRY(journal_json::serialize_envelope(frame, text));

    // A destination path of up to 4,096 bytes, each escaped to six characters at most.
    constexpr std::uint64_t kDestinationRoom = 6 * 4096;
    std::uint64_t size = text.size() + kDestinationRoom;
    std::uint64_t longest_name = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const journal_json::RawEntryLength measured =
            TRY(journal_json::measure_raw_entry(members[i]));
        size += measured.entry + (i == 0 ? 0 : 1);
        longest_name = std::max(longest_name, measured.name - 2);
    }
    return size + longest_name;  // the transaction's output carries one member's name
}

}  // namespace quarn::testing
