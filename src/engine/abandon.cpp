// Abandoning a reclaim run: the way out of a resume that can never succeed. At a
// checkpoint the archive is a valid ZIP of the members not yet extracted, so removing
// the journal leaves two ordinary things: that archive and the outputs already written.
// A step announced but not yet cut is settled first (its temporary outputs bear its
// nonce, so they are provably the run's own); a commit in flight is not: only resume
// knows how to finish it.
#include <string>

#include "engine/entry_copy.hpp"
#include "engine/operations.hpp"
#include "engine/path_rules.hpp"
#include "engine/reclaim_steps.hpp"
#include "platform/filesystem.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::engine {
namespace {

constexpr std::string_view kSettleFirst =
    "The interrupted reclaim step must be finished first: run reclaim again, then abandon "
    "it at its next checkpoint if needed.";

Result<AbandonReport> abandon(std::string_view archive_text, bool apply) {
    const Path archive = TRY(make_absolute(archive_text));
    const Path journal_path = journal_path_for(archive);
    TRY(reject_links(journal_path));
    TRY(reject_links(archive));
    if (auto found = platform::metadata(journal_path); !found) {
        if (found.error().is_not_found()) return fail("No reclaim operation to abandon for this archive");
        return fail(std::move(found).error());
    }
    // Locked as a run locks it, so no run can be writing the journal or the archive.
    platform::File source = TRY(lock_archive(archive));
    const Journal journal = TRY(read_journal(journal_path));
    const IdentityAndLinks id = TRY(read_identity(source));
    if (!same_path(journal.source, archive) || id.identity != journal.source_identity)
        return fail("Recovery journal belongs to another source archive");
    if (journal.transaction || journal.active) return fail(std::string(kSettleFirst));

    AbandonReport report;
    report.archive = archive;
    report.destination = journal.destination;
    report.outputs = journal.version == kFirstJournalVersion ? journal.completed.size()
                                                             : journal.done_entries;
    report.archive_changed = !TRY(at_checkpoint(source, journal));
    auto layout = zip_layout::read_zip_directory(source);
    if (!layout)
        return fail(with_context(std::move(layout).error(),
                                 "The archive is no longer a readable ZIP; the journal is kept"));
    report.members = layout->entries.size();
    if (journal.step) {
        // Which members the step took is known only from the archive it announced them in.
        if (report.archive_changed)
            return fail("The archive changed after its checkpoint, so the files of the "
                        "interrupted step cannot be identified. The journal is kept.");
        const zip_layout::ZipLayout full = TRY(zip_layout::read_zip_layout(source));
        const auto members = step_members(full.entries, *journal.step);
        if (!members) return fail(std::string(kSettleFirst));
        report.step_settled = true;
        if (apply) TRY(remove_step_temporaries(*journal.step, *members, journal.destination));
    }
    if (!apply) return report;
    TRY(platform::remove_file(journal_path));
    TRY(platform::flush_folder(journal_path.parent_path()));
    remove_stale_temporaries(journal_path);
    return report;
}

}  // namespace

std::string abandon_summary(const AbandonReport& report) {
    const auto count = [](std::uint64_t n, std::string_view one) {
        return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
    };
    std::string text = "The archive stays as a ZIP of the " +
                       count(report.members, "member") + " not yet extracted: " +
                       path_text(report.archive) + "\nThe " + count(report.outputs, "member") +
                       " already extracted " + (report.outputs == 1 ? "stays" : "stay") +
                       " in: " + path_text(report.destination) + "\n";
    if (report.step_settled)
        text += "The unfinished outputs of the interrupted step are removed.\n";
    if (report.archive_changed)
        text += "The archive changed after the run's last checkpoint.\n";
    return text;
}

Result<AbandonReport> plan_abandon_reclaim(std::string_view archive) {
    return abandon(archive, false);
}

Result<AbandonReport> abandon_reclaim(std::string_view archive) { return abandon(archive, true); }

}  // namespace quarn::engine
