#include "engine/journal.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "engine/journal_json.hpp"
#include "engine/member_checks.hpp"
#include "engine/path_rules.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

// Makes temporary names unique within the process; with the process id and the time
// they are unique on the machine. The engine's only global state.
std::atomic<std::uint64_t> g_temporary_counter{0};

// "<journal file name>.<pid>-<time ns>-<counter>.tmp" in the journal's folder, so the
// final rename never crosses a volume.
Path temporary_path_for(const Path& journal_path) {
    std::string name = path_text(journal_path.filename());
    name += '.';
    name += std::to_string(platform::process_id());
    name += '-';
    name += std::to_string(platform::system_time_ns());
    name += '-';
    name += std::to_string(g_temporary_counter.fetch_add(1));
    name += ".tmp";
    return journal_path.parent_path() / path_from_text(name);
}

Status write_and_flush(platform::File& file, std::string_view text) {
    TRY(file.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size())));
    return file.flush();
}

// Removes a temporary file after a failure; the failure being reported matters more
// than one that might follow here, so a failed removal is not reported.
void discard(const Path& temporary) {
    (void)platform::remove_file(temporary);
}

Status check_version(const Journal& journal) {
    if ((journal.version != kJournalVersion && journal.version != kFirstJournalVersion) ||
        journal.checkpoint_size > journal.original_size)
        return fail("Invalid recovery journal version or checkpoint");
    return {};
}

Status check_totals(const Journal& journal) {
    const std::uint64_t listed =
        journal.version == kFirstJournalVersion
            ? std::uint64_t{journal.pending.size()} + std::uint64_t{journal.completed.size()}
            : journal.done_entries;
    if (journal.version == kFirstJournalVersion
            ? listed != journal.total_entries
            : listed > journal.total_entries || journal.done_files > journal.done_entries)
        return fail("Invalid recovery journal totals");
    return {};
}

Status check_pending_order(const Journal& journal) {
    for (std::size_t i = 1; i < journal.pending.size(); ++i) {
        if (journal.pending[i].header_offset <= journal.pending[i - 1].header_offset)
            return fail("Invalid ZIP entry boundaries in recovery journal");
    }
    return {};
}

bool is_hex_digest(std::string_view text, std::size_t length = 64) {
    if (text.size() != length) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Status check_outputs(std::span<const OutputRecord> outputs) {
    for (const OutputRecord& output : outputs) {
        TRY(normalize_archive_path(output.name));
        if (!output.is_dir && !is_hex_digest(output.sha256))
            return fail("Invalid completed-output record");
    }
    return {};
}

Status check_boundary(const Journal& journal, const Transaction& transaction) {
    if (transaction.cutoff > journal.checkpoint_size ||
        transaction.prefix_length != std::min(transaction.cutoff, kPrefixDigestLimit))
        return fail("Invalid recovery transaction boundary");
    return {};
}

// Version 1: the transaction always removes the last pending member, whose output it
// carries.
Status check_transaction(const Journal& journal) {
    if (!journal.transaction) return {};
    const Transaction& transaction = *journal.transaction;
    if (journal.pending.empty()) return fail("Recovery transaction has no pending entry");
    const zip_layout::RawEntry& last = journal.pending.back();
    TRY(check_boundary(journal, transaction));
    if (transaction.cutoff != last.header_offset)
        return fail("Invalid recovery transaction boundary");
    const OutputRecord& output = transaction.output;
    if (output.name != last.name || output.size != last.size || output.is_dir != last.is_dir)
        return fail("Recovery output disagrees with ZIP metadata");
    return {};
}

Status check_active(const Journal& journal) {
    if (!journal.active) return {};
    if (journal.pending.empty() || journal.active->name != journal.pending.back().name)
        return fail("Partial output disagrees with ZIP metadata");
    return {};
}

// Version 2: a transaction belongs to a step and lists one output per member of it;
// the survivors are kept in the journal only during a transaction, and then lie before
// its cutoff.
Status check_step(const Journal& journal) {
    if (journal.step) {
        const Step& step = *journal.step;
        if (!is_hex_digest(step.nonce, 32) || step.count == 0 ||
            step.count > journal.total_entries - journal.done_entries ||
            step.cutoff >= journal.checkpoint_size)
            return fail("Invalid recovery step");
    }
    if (!journal.transaction) {
        if (!journal.pending.empty())
            return fail("Invalid ZIP entry boundaries in recovery journal");
        return {};
    }
    const Transaction& transaction = *journal.transaction;
    if (!journal.step || transaction.cutoff != journal.step->cutoff ||
        transaction.outputs.size() != journal.step->count)
        return fail("Recovery output disagrees with ZIP metadata");
    TRY(check_boundary(journal, transaction));
    if (transaction.survivors + journal.step->count + journal.done_entries != journal.total_entries)
        return fail("Invalid recovery journal totals");
    if (journal.pending.empty() ? !is_hex_digest(transaction.survivors_sha256)
                                : journal.pending.size() != transaction.survivors ||
                                      journal.pending.back().header_offset >= transaction.cutoff)
        return fail("Invalid recovery transaction boundary");
    return check_outputs(transaction.outputs);
}

// The journal must be consistent in itself; whether it belongs to the archive on disk
// is for the resume to decide.
Status check_journal(const Journal& journal) {
    TRY(check_version(journal));
    TRY(check_reclaim_members(journal.pending));
    TRY(check_totals(journal));
    TRY(check_pending_order(journal));
    if (journal.version != kFirstJournalVersion) return check_step(journal);
    TRY(check_outputs(journal.completed));
    TRY(check_transaction(journal));
    return check_active(journal);
}

}  // namespace

std::string step_temporary_name(std::string_view nonce, std::uint64_t index) {
    return ".quarn-" + std::string(nonce) + "-" + std::to_string(index) + ".part";
}

Status JournalWriter::write(const Journal& journal) {
    if (!m_text_cache) m_text_cache = std::make_shared<journal_json::JournalTextCache>();
    TRY(journal_json::serialize_envelope(journal, m_buffer, m_text_cache.get()));
    if (m_buffer.size() > kMaxJournalSize) return fail(std::string(kJournalTooLarge));
    const Path temporary = temporary_path_for(m_path);
    // Create-new: a failure here means nothing of ours exists under that name, and
    // whatever does exist there is not ours to remove.
    platform::File file = TRY(platform::File::create_new(temporary));
    if (auto written = write_and_flush(file, m_buffer); !written) {
        file.close();
        discard(temporary);
        return written;
    }
    file.close();
    // The rename flushes the folder too, so the new journal is durable when it returns.
    if (auto replaced = platform::replace_file(temporary, m_path); !replaced) {
        discard(temporary);
        return fail(with_context(std::move(replaced).error(), "Cannot commit recovery journal"));
    }
    return {};
}

Status write_journal(const Path& journal_path, const Journal& journal) {
    JournalWriter writer(journal_path);
    return writer.write(journal);
}

void remove_stale_temporaries(const Path& journal_path) {
    const std::string journal_name = journal_path.filename().string();
    const Path folder = journal_path.parent_path();
    const auto names = platform::list_directory(folder.empty() ? Path(".") : folder);
    if (!names) return;
    for (const std::string& name : *names) {
        if (is_temporary_name(name, journal_name)) (void)platform::remove_file(folder / name);
    }
}

Result<Journal> read_journal(const Path& journal_path) {
    TRY(reject_links(journal_path));
    const platform::Metadata metadata = TRY(platform::metadata(journal_path));
    if (metadata.size > kMaxJournalSize)
        return fail("Recovery journal exceeds the supported metadata limit");
    const std::string text = TRY(platform::read_whole_file(journal_path, kMaxJournalSize));

    auto parsed = journal_json::parse_envelope(text);
    if (!parsed)
        return fail(with_context(std::move(parsed).error(), "The recovery journal cannot be read"));
    Envelope envelope = std::move(*parsed);

    // The checksum covers the values, not the file's own formatting, key order or
    // unknown keys: compare against the canonical text of what was read.
    const std::string canonical = TRY(journal_json::serialize_journal(envelope.state));
    if (sha256_hex(canonical) != envelope.checksum)
        return fail("Recovery journal checksum is invalid. Keep it for inspection.");

    TRY(check_journal(envelope.state));
    return std::move(envelope.state);
}

}  // namespace quarn::engine
