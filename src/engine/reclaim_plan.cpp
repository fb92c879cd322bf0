#include "engine/reclaim_plan.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/journal.hpp"
#include "engine/journal_json.hpp"
#include "engine/path_rules.hpp"
#include "formats/quoted_name.hpp"

namespace quarn::engine {
namespace {

constexpr std::uint64_t kFreeSpaceMargin = 65'536;
// Room the journal text of one output may take in a step, so that no journal passes
// about 1 MiB: the name as escaped at worst, the digest, numbers and keys.
constexpr std::uint64_t kStepJournalRoom = 896 * 1024;
// A journal that keeps the survivors' records and is larger than this makes a step grow,
// while free space allows, until they fit the freed region: writing them three times a
// step would cost more than the step's data.
constexpr std::uint64_t kSmallJournal = 1024 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The text of the member's output record in a transaction: its keys, the widest size,
// the digest and the name as escaped (its exact length when it is valid UTF-8).
std::uint64_t output_journal_room(const zip_layout::RawEntry& entry) {
    const auto name = journal_json::string_length(entry.name);
    return 130 + (name ? *name : 6 * std::uint64_t{entry.name.size()});
}

// What an output takes on a volume of blocks of up to 4 KiB, with its name.
std::uint64_t allocated_size(const zip_layout::RawEntry& entry) {
    constexpr std::uint64_t kBlock = 4096;
    constexpr std::uint64_t kName = 512;
    return saturating_add(entry.size / kBlock * kBlock + (entry.size % kBlock ? kBlock : 0) +
                              (entry.is_dir ? kBlock : 0),
                          kName);
}

}  // namespace

std::uint64_t journal_bound(const zip_layout::RawEntry& entry) {
    return 256 + 6 * std::uint64_t{entry.name.size()} + 4 * std::uint64_t{entry.raw_central.size()};
}

std::uint64_t end_records_size(std::uint64_t comment_size) {
    return 56 + 20 + 22 + comment_size;
}

bool survivors_fit(std::uint64_t cutoff, std::uint64_t survivors_size,
                   std::uint64_t directory_offset, std::uint64_t end_records) {
    return saturating_add(cutoff, saturating_add(survivors_size, end_records)) <= directory_offset;
}

// Candidates are the steps from the last member back: each takes one member more, and
// the step is the last candidate that fits the free space with a journal within the
// limit. Scanning ends where the outputs alone no longer fit, or where the pacing rules
// say so once the step's journal is small; a step whose journal keeps many records
// grows on, past the pacing rules, since a longer one may keep none.
Result<StepPlan> plan_step(const PlanInput& in, const ReclaimPacing& pacing) {
    const std::span<const zip_layout::RawEntry> pending = in.pending;
    const std::uint64_t target = std::max(pacing.step_bytes, 4 * in.directory_size);
    std::uint64_t outputs = 0;
    std::uint64_t moved = 0;
    std::uint64_t journal_room = 0;
    std::uint64_t step_directory = 0;  // the step's members' central records
    std::uint64_t step_bound = 0;      // and the journal text they would take
    std::optional<StepPlan> plan;
    // Whether the step of the next member alone is within the journal limit: then only
    // free space can refuse it, as it always could.
    bool next_within = false;
    const auto next_does_not_fit = [&] {
        const zip_layout::RawEntry& next = pending.back();
        return "Not enough free space for the next complete file (" + std::to_string(next.size) +
               " bytes): " + formats::quoted_name(next.name);
    };
    // Set once the outputs no longer fit and no candidate was within the limit: the
    // first candidate within it then says how much space a step needs.
    bool out_of_space = false;
    for (std::size_t first = pending.size(); first > 0; --first) {
        const zip_layout::RawEntry& entry = pending[first - 1];
        const std::size_t count = pending.size() - first;
        // The first output is counted by its size, as a step of one member always was
        // (the margin covers its blocks); every further one by the blocks it takes, with
        // room for its name, since a step of many small files takes far more of the
        // volume than their bytes.
        outputs = saturating_add(outputs, count == 0 ? entry.size : allocated_size(entry));
        journal_room += output_journal_room(entry);
        step_directory += entry.raw_central.size();
        step_bound += journal_bound(entry);
        // Where the new directory could overwrite the old one, the transaction's
        // journal keeps the survivors' records.
        const bool keeps = first != 1 && !survivors_fit(entry.header_offset,
                                                        in.directory_size - step_directory,
                                                        in.directory_offset, in.end_records);
        const std::uint64_t survivors = keeps ? in.pending_bound - step_bound : 0;
        const std::uint64_t journal = saturating_add(in.journal_size, journal_room + survivors);
        // Besides the outputs, the journal writes ahead of the cut must fit: each new
        // journal is written in full beside the current one before it replaces it, and
        // lists the step's outputs (the margin covers one's record).
        const std::uint64_t alone = saturating_add(
            saturating_add(outputs, kFreeSpaceMargin),
            2 * in.journal_size + (journal_room - output_journal_room(pending.back())));
        const std::uint64_t needed = saturating_add(alone, survivors);
        if (out_of_space) {
            if (journal <= kMaxJournalSize)
                return fail("Not enough free space for a step whose recovery journal stays "
                            "within the 128 MiB limit: " +
                            std::to_string(needed) + " bytes are needed for the files from " +
                            formats::quoted_name(entry.name) + " to the end of the archive");
            continue;
        }
        if (count == 0) next_within = journal <= kMaxJournalSize;
        if (alone > in.free) {
            if (plan) break;
            if (next_within) return fail(next_does_not_fit());
            out_of_space = true;
            continue;
        }
        // The step so far may end here: its journal keeps the survivors' records only
        // when they are few.
        const bool settled =
            plan && (!plan->keeps_survivors || plan->journal <= kSmallJournal);
        if (settled && (journal_room > kStepJournalRoom || count >= pacing.step_members ||
                        moved >= target))
            break;
        // Only more outputs from here: a journal too large with them alone stays so.
        if (saturating_add(in.journal_size, journal_room) > kMaxJournalSize) break;
        if (needed <= in.free && journal <= kMaxJournalSize)
            plan = StepPlan{first - 1, journal, keeps};
        moved = saturating_add(moved, saturating_add(entry.size, entry.compressed_size));
    }
    if (plan) return *plan;
    if (next_within) return fail(next_does_not_fit());
    if (out_of_space)
        return fail("Not enough free space for a step whose recovery journal stays within the "
                    "128 MiB limit");
    return fail(std::string(kJournalTooLarge));
}

Status check_first_step(const Path& source, const zip_layout::ZipLayout& layout) {
    PlanInput input;
    input.pending = layout.entries;
    input.directory_offset = layout.directory_offset;
    for (const zip_layout::RawEntry& entry : layout.entries) {
        input.directory_size += entry.raw_central.size();
        input.pending_bound += journal_bound(entry);
    }
    input.end_records = end_records_size(layout.comment.size());
    // A checkpoint journal at its widest: its own fields at most 4,096 characters besides
    // its strings, a destination path of up to 4,096 bytes, each byte of a path or the
    // comment escaped at worst.
    input.journal_size =
        4096 + 6 * 4096 + 6 * std::uint64_t{path_text(source).size()} + 4 * layout.comment.size();
    input.free = UINT64_MAX;
    if (layout.entries.empty()) return {};
    TRY(plan_step(input, ReclaimPacing{}));
    return {};
}

}  // namespace quarn::engine
