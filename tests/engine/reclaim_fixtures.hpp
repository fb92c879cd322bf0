// Reclaim runs for tests: fixture archives with the tree they unpack to, a reader of
// the tree a run left behind, the checks that an interrupted run left a state resume
// can explain, and resuming to the end the way a user would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/journal.hpp"
#include "engine/operations.hpp"
#include "engine/reclaim.hpp"
#include "platform/fault.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::testing {

inline constexpr std::string_view kInspect = "Inspect this partial file manually before resuming: ";

// The files (with their bytes) and folders under a destination, by relative path.
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    friend bool operator==(const Tree&, const Tree&) = default;
};

inline void PrintTo(const Tree& tree, std::ostream* out) {
    for (const std::string& folder : tree.folders)
        *out << "\n  " << folder << "/";
    for (const auto& [name, content] : tree.files)
        *out << "\n  " << name << " (" << content.size() << " bytes)";
}

inline Tree read_tree(const fs::path& root) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).generic_string();
        if (item.is_symlink())
            tree.files[name] = "<link>";
        else if (item.is_directory())
            tree.folders.insert(name);
        else
            tree.files[name] = read_file(item.path());
    }
    return tree;
}

// Adds the folders on the way to `name` (a path with '/' separators).
inline void add_ancestors(Tree& tree, const std::string& name) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        tree.folders.insert(name.substr(0, slash));
}

inline void add_file(Tree& tree, const std::string& name, std::string content) {
    tree.files[name] = std::move(content);
    add_ancestors(tree, name);
}

inline void add_folder(Tree& tree, std::string name) {
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    tree.folders.insert(name);
    add_ancestors(tree, name);
}

// A ZIP described record by record, with what it unpacks to.
struct Fixture {
    ZipPlan plan;
    Tree tree;

    void file(ZipMember member, std::string_view content) {
        add_file(tree, std::string(member.name.begin(), member.name.end()), std::string(content));
        plan.members.push_back(std::move(member));
    }
    void folder(std::string_view name) {
        add_folder(tree, std::string(name));
        plan.members.push_back(directory_member(name));
    }
    Bytes bytes() const { return zip_bytes(plan); }
    // The archive once every member is gone: the end record and the comment.
    Bytes emptied() const {
        Bytes out = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        out.push_back(static_cast<std::uint8_t>(plan.comment.size()));
        out.push_back(static_cast<std::uint8_t>(plan.comment.size() >> 8));
        out.insert(out.end(), plan.comment.begin(), plan.comment.end());
        return out;
    }
};

inline ZipMember with_descriptor(ZipMember member, DataDescriptor descriptor) {
    member.descriptor = descriptor;
    return member;
}

inline std::string text_block(std::size_t lines, std::string_view word) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += std::string(word) + " line " + std::to_string(i) + " of the fixture\n";
    return text;
}

// Data that does not compress: a fixed-seed byte generator.
inline std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Files and folders of every kind reclaim meets: stored, deflated, empty, with either
// data-descriptor form, a folder listed after its contents, an archive comment.
inline Fixture mixed_fixture() {
    Fixture f;
    f.folder("docs/");
    f.file(stored_member("docs/readme.txt", "Read me first.\n"), "Read me first.\n");
    const std::string notes = text_block(200, "notes");
    f.file(with_descriptor(deflated_member("docs/notes/long.txt", notes), DataDescriptor::Signed16),
           notes);
    f.folder("docs/notes/");
    f.file(stored_member("empty.txt", ""), "");
    const std::string data = noise(3000, 7);
    f.file(with_descriptor(deflated_member("data.bin", data), DataDescriptor::Unsigned12), data);
    f.folder("zeta/");
    f.plan.comment = to_bytes("reclaim fixture comment");
    return f;
}

// `count` members of a few kinds and sizes up to `largest` bytes, with some folders.
inline Fixture many_fixture(std::size_t count, std::size_t largest) {
    Fixture f;
    f.plan.comment = to_bytes("many members");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string dir = "part" + std::to_string(i % 7) + "/";
        const std::string name = dir + "member" + std::to_string(i);
        const std::size_t size = largest / (1 + i % 5);
        if (i < 3) {
            f.folder(dir);
        } else if (i % 3 == 0) {
            const std::string content = noise(size, static_cast<std::uint32_t>(i));
            f.file(stored_member(name + ".bin", content), content);
        } else {
            const std::string content = text_block(size / 32, name);
            ZipMember member = deflated_member(name + ".txt", content);
            if (i % 4 == 1) member.descriptor = DataDescriptor::Signed16;
            f.file(std::move(member), content);
        }
    }
    return f;
}

inline const std::atomic<bool>& never_cancelled() {
    static const std::atomic<bool> flag{false};
    return flag;
}

// One member per step, as when free space leaves room for only the next member: every
// member is committed on its own.
inline constexpr engine::ReclaimPacing kOneMemberSteps{1, 1};
// Steps of at most three members, so that a small fixture is reclaimed in several steps
// of several members each (a run picks larger ones).
inline constexpr engine::ReclaimPacing kSmallSteps{1, 3};

inline Result<engine::JobOutcome> reclaim(const fs::path& archive, const fs::path& destination,
                                          const engine::ProgressSink& sink = {},
                                          const std::atomic<bool>& cancel = never_cancelled(),
                                          const engine::ReclaimPacing& pacing = kOneMemberSteps) {
    const engine::Path absolute_archive = TRY(engine::make_absolute(archive.string()));
    const engine::Path absolute_destination = TRY(engine::make_absolute(destination.string()));
    return engine::extract_reclaim(absolute_archive, absolute_destination, sink, cancel, pacing);
}

inline std::string outcome_text(const Result<engine::JobOutcome>& outcome) {
    return outcome ? "outcome " + std::string(engine::status_text(outcome->status))
                   : outcome.error().to_string();
}

// The archive's ZIP layout as the strict parser sees it.
inline Result<zip_layout::ZipLayout> layout_of(const fs::path& archive) {
    const platform::File file = TRY(platform::File::open_read(archive));
    return zip_layout::read_zip_layout(file);
}

// Interrupts, as a crash would, the cut of the first step of a run over `archive` (the
// ZIP of `plan`) in steps of up to three members, at the cut's first write: the journal
// keeps the step's transaction. `scratch` is a folder for the run that counts.
inline void interrupt_first_cut(const fs::path& archive, const fs::path& out,
                                const ZipPlan& plan, const fs::path& scratch) {
    namespace fault = platform::fault;
    write_zip(scratch / "count.zip", plan);
    fault::count_only();
    std::uint64_t first = 0;
    ASSERT_TRUE(reclaim(
        scratch / "count.zip", scratch / "count-out",
        [&](const engine::ProgressUpdate& u) {
            if (u.stage == engine::Stage::Commit && first == 0) first = fault::count();
        },
        never_cancelled(), kSmallSteps));
    fault::disarm();
    fs::remove_all(scratch / "count-out");
    fs::remove(scratch / "count.zip");
    fault::arm(first - 8, fault::Mode::FailFrom);
    ASSERT_FALSE(reclaim(archive, out, {}, never_cancelled(), kSmallSteps));
    fault::disarm();
}

// The archive's directory without its members' local records.
inline Result<zip_layout::ZipLayout> directory_of(const fs::path& archive) {
    const platform::File file = TRY(platform::File::open_read(archive));
    return zip_layout::read_zip_directory(file);
}

// After any interruption: with a journal at a checkpoint, the archive is a valid ZIP of
// exactly the pending members at the checkpoint length; with a transaction, the bytes
// before the cutoff are intact (the commit can be completed); without a journal the
// archive is untouched or already emptied. Bytes before the next cut never change.
inline void expect_recoverable(const fs::path& archive, const Bytes& original,
                               const Bytes& emptied) {
    const Bytes now = read_bytes(archive);
    const fs::path journal_path = engine::journal_path_for(archive);
    if (!fs::exists(journal_path)) {
        EXPECT_TRUE(now == original || now == emptied) << "archive of " << now.size() << " bytes";
        return;
    }
    const Result<engine::Journal> journal = engine::read_journal(journal_path);
    ASSERT_TRUE(journal) << journal.error().to_string();
    std::uint64_t kept = 0;
    if (journal->transaction) {
        kept = journal->transaction->cutoff;
        ASSERT_GE(now.size(), kept);
    } else {
        const auto layout = layout_of(archive);
        ASSERT_TRUE(layout) << layout.error().to_string();
        if (journal->version == engine::kFirstJournalVersion)
            EXPECT_EQ(layout->entries, journal->pending);
        else
            EXPECT_EQ(layout->entries.size() + journal->done_entries, journal->total_entries);
        EXPECT_EQ(layout->file_length, journal->checkpoint_size);
        kept = journal->pending.empty() ? 0 : layout->directory_offset;
    }
    ASSERT_LE(kept, original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(kept),
                           now.begin()))
        << "bytes before offset " << kept << " changed";
}

// Runs reclaim until it completes. When resume stops at a partial output it cannot
// prove to be its own, checks that it is exactly that (the journal's active member
// without identity, a file no longer than the member) and deletes it as a user would.
// Returns the number of runs.
inline int resume_to_completion(const fs::path& archive, const fs::path& destination) {
    for (int run = 1; run <= 4; ++run) {
        const auto outcome = reclaim(archive, destination);
        if (outcome) {
            EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
            return run;
        }
        const std::string message = outcome.error().to_string();
        if (message.rfind(kInspect, 0) != 0) {
            ADD_FAILURE() << "resume failed: " << message;
            return run;
        }
        const fs::path partial = message.substr(kInspect.size());
        const auto journal = engine::read_journal(engine::journal_path_for(archive));
        if (!journal || !journal->active || journal->active->identity) {
            ADD_FAILURE() << "partial file without an active member lacking identity";
            return run;
        }
        EXPECT_EQ(partial, destination / journal->active->name);
        EXPECT_LE(fs::file_size(partial), journal->pending.back().size);
        fs::remove(partial);
    }
    ADD_FAILURE() << "resume did not complete";
    return 0;
}

// Everything a reclaim run may change: the archive, its journal and the destination.
struct Snapshot {
    Bytes archive;
    std::optional<std::string> journal;
    std::optional<Tree> destination;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline void PrintTo(const Snapshot& snapshot, std::ostream* out) {
    *out << "archive of " << snapshot.archive.size() << " bytes, "
         << (snapshot.journal ? "a journal" : "no journal") << ", ";
    if (snapshot.destination)
        PrintTo(*snapshot.destination, out);
    else
        *out << "no destination";
}

inline Snapshot snapshot(const fs::path& archive, const fs::path& destination) {
    Snapshot s;
    s.archive = read_bytes(archive);
    const fs::path journal = engine::journal_path_for(archive);
    if (fs::is_symlink(journal))
        s.journal = "link to " + fs::read_symlink(journal).string();
    else if (fs::exists(journal))
        s.journal = read_file(journal);
    if (fs::exists(destination)) s.destination = read_tree(destination);
    return s;
}

inline engine::Journal journal_of(const fs::path& archive) {
    auto journal = engine::read_journal(engine::journal_path_for(archive));
    if (!journal) throw std::runtime_error(journal.error().to_string());
    return std::move(*journal);
}

// Journal temporary files a crash left next to the archive.
inline std::size_t stale_temporary_files(const fs::path& archive) {
    const std::string prefix = engine::journal_path_for(archive).filename().string() + ".";
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(archive.parent_path())) {
        const std::string name = item.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            ++count;
    }
    return count;
}

}  // namespace quarn::testing
