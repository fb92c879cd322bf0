// Reclaim, standard extraction and creation after a power loss at every operation.
//
// Each job runs once through the durable-state model (durable_fs.hpp), uninterrupted,
// with every operation recorded. Then for every operation index k the durable state
// after k is what a power loss there would leave:
// - reclaim: the mount is set to that state (same identities) and Quarn meets it as a
//   user would: the archive is opened, then reclaimed again. Every member must be
//   complete in the destination or intact in the archive and listed by its directory or
//   its journal; the resumed run must end with the same outputs byte for byte, the
//   archive emptied and no journal, or stop at a partial file it cannot prove to be its
//   own ("Inspect this partial file manually…") that a user removes before resuming.
// - extraction and creation: nothing is resumed, so each state is only read: every
//   file that survived is complete, and the state after the job's last operation holds
//   every output (or the new archive), with its data and its name. Extraction flushes
//   outputs on several threads at once, so its recording is one of many orders; a tree
//   of many small files makes their flushes overlap.
// After every job that reported success, its own results must already be durable.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "engine/opening.hpp"
#include "engine/reclaim_fixtures.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "power_loss/power_loss_fixture.hpp"
#include "support/tar_builder.hpp"

namespace quarn::testing {
namespace {

using engine::JobOutcome;

// A few members of every kind reclaim meets: a folder entry, an empty file, a member
// with a data descriptor in a folder that exists only through its members, a non-ASCII
// name, a deflated member, and an archive comment.
Fixture power_loss_fixture() {
    Fixture f;
    f.folder("Fotos/");
    f.file(stored_member("Fotos/leer.txt", ""), "");
    const std::string notes = text_block(120, "notes");
    f.file(with_descriptor(deflated_member("Fotos/Notizen/lang.txt", notes),
                           DataDescriptor::Signed16),
           notes);
    ZipMember accented = stored_member("Fotos/Überraschung – café.txt", "crème brûlée\n");
    accented.flags = 0x800;  // the name is UTF-8
    f.file(std::move(accented), "crème brûlée\n");
    const std::string data = noise(3000, 11);
    f.file(deflated_member("data.bin", data), data);
    f.plan.comment = to_bytes("power-loss fixture");
    return f;
}

std::string member_name(const ZipMember& member) {
    return {member.name.begin(), member.name.end()};
}

// The outputs under `destination`, leaving out the archive and its journal when the
// archive lies in the destination itself.
Tree outputs_in(const fs::path& destination, const fs::path& archive) {
    Tree tree = fs::exists(destination) ? read_tree(destination) : Tree{};
    const std::string own = archive.filename().string();
    std::erase_if(tree.files, [&](const auto& item) { return item.first.rfind(own, 0) == 0; });
    return tree;
}

struct ReclaimLayout {
    const char* label;
    const char* archive;      // relative to the mount
    const char* destination;  // relative to the mount
    engine::ReclaimPacing pacing = kSmallSteps;
    // The step's outputs made durable together by one flush of the whole file system,
    // played on the model where the program makes it (the kernel would not pass it on).
    bool volume_flush = false;
};

// Whatever the point, no member is lost: it is complete in the destination, or its
// bytes are intact in the archive and the archive's directory or journal lists it.
void expect_nothing_lost(const Fixture& fixture, const BuiltZip& built, const Bytes& original,
                         const fs::path& archive, const fs::path& destination) {
    const Bytes now = read_bytes(archive);
    std::optional<engine::Journal> journal;
    if (fs::exists(engine::journal_path_for(archive))) {
        auto read = engine::read_journal(engine::journal_path_for(archive));
        ASSERT_TRUE(read) << "the durable journal cannot be read: " << read.error().to_string();
        journal = std::move(*read);
    }
    const auto layout = layout_of(archive);
    if (!journal || !journal->transaction) {
        ASSERT_TRUE(layout) << "no commit in flight, yet the archive is not a valid ZIP: "
                            << layout.error().to_string();
    }
    for (std::size_t i = 0; i < fixture.plan.members.size(); ++i) {
        const std::string name = member_name(fixture.plan.members[i]);
        const fs::path output = destination / name;
        bool complete = false;
        if (name.ends_with('/')) {
            complete = fs::is_directory(output);
        } else if (fs::is_regular_file(output)) {
            complete = read_file(output) == fixture.tree.files.at(name);
        }
        // An output of the cut in flight may still bear its step's temporary name.
        if (!complete && journal && journal->transaction && journal->step) {
            const auto& outputs = journal->transaction->outputs;
            for (std::size_t j = 0; j < outputs.size(); ++j) {
                if (outputs[j].name != name || name.ends_with('/')) continue;
                const fs::path temporary =
                    output.parent_path() / engine::step_temporary_name(journal->step->nonce, j);
                complete = fs::is_regular_file(temporary) &&
                           read_file(temporary) == fixture.tree.files.at(name);
            }
        }
        if (complete) continue;
        const std::uint64_t begin = built.header_offsets[i];
        const std::uint64_t end = built.member_ends[i];
        const bool intact =
            now.size() >= end && std::equal(original.begin() + static_cast<std::ptrdiff_t>(begin),
                                            original.begin() + static_cast<std::ptrdiff_t>(end),
                                            now.begin() + static_cast<std::ptrdiff_t>(begin));
        bool listed = false;
        if (layout)
            for (const auto& entry : layout->entries)
                listed = listed || entry.name == name;
        if (journal)
            for (const auto& entry : journal->pending)
                listed = listed || entry.name == name;
        // During a cut, the members that stay are listed by the directory the cut has
        // not overwritten.
        if (journal && journal->transaction && !layout) {
            if (const auto directory = directory_of(archive))
                for (const auto& entry : directory->entries)
                    listed = listed || (entry.name == name &&
                                        entry.header_offset < journal->transaction->cutoff);
        }
        EXPECT_TRUE(intact && listed)
            << name << " is neither complete in the destination nor "
            << (intact ? "listed by the archive or the journal" : "intact in the archive");
    }
}

struct ReclaimTally {
    std::uint64_t points = 0;
    std::uint64_t flushes = 0;
    std::uint64_t fresh_runs = 0;  // no durable journal yet: a new run
    std::uint64_t resumed = 0;
    std::uint64_t inspected = 0;       // stopped at a partial file a user removed
    std::uint64_t steps = 0;           // steps of the uninterrupted runs
    std::uint64_t several = 0;         // of them, steps of more than one member
    std::uint64_t cuts_directory = 0;  // points inside a cut whose survivors the archive lists
    std::uint64_t cuts_journal = 0;    // points inside a cut whose survivors the journal keeps
    std::uint64_t flusher_operations = 0;  // of the runs, on the threads that flush outputs
    std::uint64_t volume_flushes = 0;      // of the runs, flushes of the whole file system
};

class PowerLoss : public PowerLossTest {
protected:
    // Flushes of the whole file system, played on the model where the program makes
    // them (the kernel would not pass one to this FUSE mount).
    void play_volume_flush_on_model() {
        platform::fault::play_volume_flush([this] {
            model().flush_everything();
            return true;
        });
    }

    // The final state every reclaim must reach, judged on a folder that holds it.
    void expect_reclaimed(const Fixture& fixture, const fs::path& archive,
                          const fs::path& destination) {
        EXPECT_EQ(read_bytes(archive), fixture.emptied());
        EXPECT_FALSE(fs::exists(engine::journal_path_for(archive)));
        EXPECT_EQ(outputs_in(destination, archive), fixture.tree);
    }

    // The durable state at the end of the recording, materialised beside the mount.
    fs::path durable_now(const char* label) {
        const DurableHistory history = model().history();
        const fs::path folder = scratch(label);
        materialise(history, history.count(), folder);
        return folder;
    }

    void prove_reclaim(const ReclaimLayout& layout, ReclaimTally& tally) {
        SCOPED_TRACE(layout.label);
        const Fixture fixture = power_loss_fixture();
        const BuiltZip built = build_zip(fixture.plan);
        const Bytes original = fixture.bytes();
        const fs::path archive = mount() / layout.archive;
        const fs::path destination = mount() / layout.destination;
        fs::create_directories(archive.parent_path());
        write_file(archive, original);
        if (layout.volume_flush) play_volume_flush_on_model();
        struct Unplay {
            ~Unplay() { platform::fault::play_volume_flush({}); }
        } unplay;

        model().start_recording();
        // As for extraction: the flushers' operations are held up a little, so that a
        // step's outputs are flushed while the next ones are written and the recording
        // shows them in that order.
        const std::thread::id run_thread = std::this_thread::get_id();
        std::atomic<std::uint64_t> off_thread{0};
        platform::fault::count_only();
        platform::fault::set_observer([&](std::uint64_t) {
            if (std::this_thread::get_id() == run_thread) return;
            ++off_thread;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        std::uint64_t done = 0;
        const auto first = reclaim(
            archive, destination,
            [&](const engine::ProgressUpdate& u) {
                if (u.stage != engine::Stage::Commit) return;
                ++tally.steps;
                if (u.current - done > 1) ++tally.several;
                done = u.current;
            },
            never_cancelled(), layout.pacing);
        platform::fault::set_observer({});
        platform::fault::disarm();
        tally.flusher_operations += off_thread;
        ASSERT_TRUE(first) << first.error().to_string();
        ASSERT_EQ(first->status, engine::JobStatus::Completed);
        const DurableHistory run = model().history();
        const auto volume_flushes =
            static_cast<std::uint64_t>(std::count(run.operations.begin(), run.operations.end(), "syncfs"));
        if (layout.volume_flush) {
            EXPECT_GT(volume_flushes, 0u) << "no batch of outputs";
        }
        tally.volume_flushes += volume_flushes;
        {
            SCOPED_TRACE("the durable state after the run reported success");
            const fs::path durable = durable_now("reclaimed");
            expect_reclaimed(fixture, durable / layout.archive, durable / layout.destination);
            fs::remove_all(durable);
        }

        for (std::uint64_t k = 0; k <= run.count(); ++k) {
            SCOPED_TRACE("power loss after operation " + run.describe(k) + " of " +
                         std::to_string(run.count()));
            model().power_loss(run, k);
            ++tally.points;
            expect_nothing_lost(fixture, built, original, archive, destination);

            const bool journal = fs::exists(engine::journal_path_for(archive));
            if (journal) {
                const engine::Journal state = journal_of(archive);
                if (state.transaction)
                    ++(state.pending.empty() ? tally.cuts_directory : tally.cuts_journal);
            }
            const auto opened = engine::open_archive(archive.string());
            ASSERT_TRUE(opened) << opened.error().to_string();
            EXPECT_EQ(opened->recovery_pending, journal);
            ++(journal ? tally.resumed : tally.fresh_runs);

            Result<JobOutcome> outcome = reclaim(archive, destination);
            if (!outcome && outcome.error().to_string().rfind(kInspect, 0) == 0) {
                // Allowed only for an output announced without an identity: the user
                // looks at it, removes it, and resumes.
                const engine::Journal state = journal_of(archive);
                ASSERT_TRUE(state.active && !state.active->identity)
                    << outcome.error().to_string();
                const fs::path partial = outcome.error().to_string().substr(kInspect.size());
                EXPECT_EQ(partial, destination / state.active->name);
                fs::remove(partial);
                ++tally.inspected;
                outcome = reclaim(archive, destination);
            }
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            EXPECT_EQ(outcome->status, engine::JobStatus::Completed);
            expect_reclaimed(fixture, archive, destination);

            // The resumed run's success is durable too.
            const fs::path durable = durable_now("resumed");
            expect_reclaimed(fixture, durable / layout.archive, durable / layout.destination);
            fs::remove_all(durable);
            if (HasFailure()) return;
        }
        tally.flushes += run.flushes().size();
    }
};

TEST_F(PowerLoss, ReclaimRecoversAfterAPowerLossAtEveryOperation) {
    const ReclaimLayout layouts[] = {
        {"destination beside the archive", "archive.zip", "out"},
        {"destination is the archive's own folder", "in/archive.zip", "in"},
        {"destination under new folders", "archive.zip", "restored/2026/out"},
        // Small members one at a time: the new directory is longer than what a cut frees.
        {"one member per step", "archive.zip", "out", kOneMemberSteps},
        // Every member in one step, whose four files are made durable as one batch.
        {"one step, its outputs flushed as one batch", "archive.zip", "out",
         engine::ReclaimPacing{1ull << 30, 8}, true},
    };
    ReclaimTally tally;
    for (const ReclaimLayout& layout : layouts) {
        prove_reclaim(layout, tally);
        if (HasFailure()) return;
        model().power_loss({}, 0);  // an empty mount for the next layout
    }
    std::printf(
        "[ power loss ] reclaim: %llu points tried (%llu flushes); %llu new runs, %llu resumed, "
        "%llu stopped at a partial file and resumed after the user removed it\n"
        "[ power loss ] reclaim: %llu steps, %llu of several members; %llu points inside a cut "
        "whose survivors the archive's directory lists, %llu whose survivors the journal keeps; "
        "%llu operations on the threads that flush a step's outputs while the next are written, "
        "%llu flushes of the whole file system that make a step's outputs durable together\n",
        static_cast<unsigned long long>(tally.points),
        static_cast<unsigned long long>(tally.flushes),
        static_cast<unsigned long long>(tally.fresh_runs),
        static_cast<unsigned long long>(tally.resumed),
        static_cast<unsigned long long>(tally.inspected),
        static_cast<unsigned long long>(tally.steps),
        static_cast<unsigned long long>(tally.several),
        static_cast<unsigned long long>(tally.cuts_directory),
        static_cast<unsigned long long>(tally.cuts_journal),
        static_cast<unsigned long long>(tally.flusher_operations),
        static_cast<unsigned long long>(tally.volume_flushes));
    EXPECT_GT(tally.several, 0u);
    EXPECT_GT(tally.flusher_operations, 0u);
    EXPECT_GT(tally.volume_flushes, 0u);
    EXPECT_GT(tally.cuts_directory, 0u);
    EXPECT_GT(tally.cuts_journal, 0u);
}

// Every file under `root` is one of `expected`'s and complete; returns how many.
std::size_t expect_only_complete_files(const fs::path& root, const Tree& expected) {
    if (!fs::exists(root)) return 0;
    const Tree found = read_tree(root);
    for (const auto& [name, content] : found.files) {
        const auto wanted = expected.files.find(name);
        if (wanted == expected.files.end())
            ADD_FAILURE() << "unexpected file " << name;
        else
            EXPECT_EQ(content, wanted->second) << "incomplete file " << name;
    }
    return found.files.size();
}

// Each file's modification time as the durable state holds it, by name.
std::map<std::string, std::int64_t> durable_times(const fs::path& root) {
    std::map<std::string, std::int64_t> times;
    if (!fs::exists(root)) return times;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            times[item.path().lexically_relative(root).generic_string()] =
                platform::metadata(item.path()).value().mtime_ns;
    return times;
}

// Many small files in enough folders that their names may be made durable by one flush
// of the file system, so that the flushes of several outputs are under way at once and
// the folders' flushes follow them.
Fixture many_small_files() {
    Fixture f;
    for (int i = 0; i < 36; ++i) {
        const std::string name =
            "viele/d" + std::to_string(i % 18) + "/f" + std::to_string(i) + ".txt";
        const std::string content = noise(200 + static_cast<std::size_t>(i) * 97,
                                          static_cast<std::uint32_t>(i));
        f.file(i % 2 == 0 ? stored_member(name, content) : deflated_member(name, content),
               content);
    }
    return f;
}

TEST_F(PowerLoss, StandardExtractionKeepsOnlyCompleteFilesAndAllOfThemOnceItSucceeds) {
    Fixture fixture = power_loss_fixture();
    std::vector<TarEntry> tar;
    std::uint32_t seconds = 1'500'000'000;
    for (ZipMember& member : fixture.plan.members) {
        const std::string name = member_name(member);
        seconds += 86'400;
        // A time of its own for every member: the extended timestamp in the ZIP, the
        // mtime field in the TAR.
        member.central_extra = extra_field(
            0x5455, {0x01, static_cast<std::uint8_t>(seconds), static_cast<std::uint8_t>(seconds >> 8),
                     static_cast<std::uint8_t>(seconds >> 16), static_cast<std::uint8_t>(seconds >> 24)});
        tar.push_back(name.ends_with('/') ? tar_folder(name)
                                          : tar_file(name, fixture.tree.files.at(name)));
        tar.back().mtime = seconds;
    }
    const Fixture many = many_small_files();
    struct Case {
        const char* name;
        Bytes bytes;
        const Fixture& fixture;
    };
    const Case archives[] = {
        {"archive.zip", fixture.bytes(), fixture},
        {"archive.tar.gz", to_bytes(gzip_bytes(tar_bytes(tar))), fixture},
        {"many.zip", many.bytes(), many},
    };
    std::uint64_t points = 0;
    std::uint64_t flushes = 0;
    // Each output flushed by itself, as on this FUSE mount; and in batches made durable
    // by one flush of the whole file system, played on the model where the program
    // makes it (the kernel would not pass it on).
    for (const bool by_volume : {false, true})
    for (const auto& [name, bytes, expected] : archives) {
        SCOPED_TRACE(std::string(name) + (by_volume ? ", volume flushes" : ", own flushes"));
        if (by_volume) play_volume_flush_on_model();
        fs::create_directories(mount() / "in");
        write_file(mount() / "in" / name, bytes);
        // Into a folder that does not exist yet, two levels deep.
        const std::string destination = std::string("unpacked/") + name + "/out";
        std::map<std::string, std::int64_t> member_times;
        const auto listed = engine::open_archive((mount() / "in" / name).string());
        ASSERT_TRUE(listed) << listed.error().to_string();
        for (const engine::ArchiveEntry& entry : listed->entries) {
            ASSERT_TRUE(entry.modified) << entry.name;
            member_times[entry.name] = *entry.modified;
        }

        model().start_recording();
        // Every operation off the job's own thread (the flushers') is held up a little,
        // so that a folder flushed before the outputs in it shows in the recording.
        const std::thread::id job_thread = std::this_thread::get_id();
        platform::fault::count_only();
        platform::fault::set_observer([&](std::uint64_t) {
            if (std::this_thread::get_id() != job_thread)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        const auto outcome = engine::extract_archive((mount() / "in" / name).string(),
                                                     (mount() / destination).string(), false,
                                                     {}, never_cancelled());
        platform::fault::set_observer({});
        platform::fault::disarm();
        platform::fault::play_volume_flush({});
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        ASSERT_EQ(outcome->status, engine::JobStatus::Completed);
        EXPECT_EQ(outcome->files, expected.tree.files.size());
        const DurableHistory run = model().history();
        if (by_volume && &expected == &many) {
            EXPECT_NE(std::find(run.operations.begin(), run.operations.end(), "syncfs"),
                      run.operations.end())
                << "the small files were not flushed in batches";
        }
        for (std::uint64_t k = 0; k <= run.count(); ++k) {
            SCOPED_TRACE("power loss after operation " + run.describe(k));
            const fs::path durable = scratch("extraction");
            materialise(run, k, durable);
            ++points;
            EXPECT_EQ(read_bytes(durable / "in" / name), bytes);
            const std::size_t files = expect_only_complete_files(durable / destination,
                                                                 expected.tree);
            // A file whose data survived was flushed, and its time went with that flush
            // (an empty file is complete before its flush: judged once the job is done).
            for (const auto& [file, time] : durable_times(durable / destination)) {
                if (k == run.count() || !expected.tree.files.at(file).empty()) {
                    EXPECT_EQ(time, member_times.at(file)) << file << " lost its time";
                }
            }
            if (k == run.count()) {
                ASSERT_TRUE(fs::exists(durable / destination))
                    << "the destination's name is not durable after success";
                EXPECT_EQ(files, expected.tree.files.size());
                EXPECT_EQ(read_tree(durable / destination), expected.tree);
            }
            fs::remove_all(durable);
            if (HasFailure()) return;
        }
        flushes += run.flushes().size();
        model().power_loss({}, 0);
    }
    std::printf("[ power loss ] standard extraction: %llu points tried (%llu flushes)\n",
                static_cast<unsigned long long>(points),
                static_cast<unsigned long long>(flushes));
}

TEST_F(PowerLoss, CreationLeavesNoPartialArchiveAndACompleteOneOnceItSucceeds) {
    const Fixture fixture = power_loss_fixture();
    const fs::path sources = mount() / "sources";
    for (const std::string& folder : fixture.tree.folders)
        fs::create_directories(sources / folder);
    fs::create_directories(sources / "Fotos" / "leerer Ordner");
    for (const auto& [name, content] : fixture.tree.files)
        write_file(sources / name, content);
    const std::string created = "new/folder/archive.zip";  // two new folders on the way

    model().start_recording();
    const auto outcome =
        engine::create_zip({(sources / "Fotos").string(), (sources / "data.bin").string()},
                           (mount() / created).string(), {}, never_cancelled());
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const Bytes archive = read_bytes(mount() / created);
    const DurableHistory run = model().history();
    // The final name is never created or written: it only ever arrives by one rename of
    // the complete, flushed temporary.
    std::size_t renames_to_final = 0;
    for (const std::string& operation : run.operations) {
        EXPECT_NE(operation, "create " + created);
        if (operation.rfind("rename ", 0) == 0 &&
            operation.size() > created.size() &&
            operation.compare(operation.size() - created.size() - 4, std::string::npos,
                              " -> " + created) == 0)
            ++renames_to_final;
    }
    EXPECT_EQ(renames_to_final, 1u);
    EXPECT_EQ(fs::directory_iterator(mount() / "new" / "folder")->path().filename(),
              "archive.zip")
        << "only the archive is left in its folder";

    std::uint64_t points = 0;
    for (std::uint64_t k = 0; k <= run.count(); ++k) {
        SCOPED_TRACE("power loss after operation " + run.describe(k));
        const fs::path durable = scratch("creation");
        materialise(run, k, durable);
        ++points;
        EXPECT_EQ(read_tree(durable / "sources"), read_tree(sources));
        // No partial archive ever: either none, or the whole one.
        if (k == run.count()) {
            ASSERT_TRUE(fs::exists(durable / created))
                << "the new archive's name is not durable after success";
        }
        if (fs::exists(durable / created)) {
            EXPECT_EQ(read_bytes(durable / created), archive);
        }
        // Anything else there is the temporary, named for what it is.
        if (fs::is_directory(durable / "new" / "folder")) {
            for (const auto& item : fs::directory_iterator(durable / "new" / "folder")) {
                const std::string name = item.path().filename().string();
                if (name != "archive.zip") {
                    EXPECT_TRUE(name.ends_with(".quarn-partial")) << name;
                }
            }
        }
        if (k == run.count()) {
            const auto opened = engine::open_archive((durable / created).string());
            ASSERT_TRUE(opened) << opened.error().to_string();
            EXPECT_EQ(opened->entries.size(), fixture.tree.files.size() + 3);
            // The durable archive holds each file's own time.
            for (const engine::ArchiveEntry& entry : opened->entries) {
                if (entry.is_dir) continue;
                const std::int64_t source =
                    platform::metadata(sources / entry.name).value().mtime_ns;
                EXPECT_EQ(entry.modified, source / 1'000'000'000 * 1'000'000'000) << entry.name;
            }
        }
        fs::remove_all(durable);
        if (HasFailure()) return;
    }
    std::printf("[ power loss ] creation: %llu points tried (%llu flushes)\n",
                static_cast<unsigned long long>(points),
                static_cast<unsigned long long>(run.flushes().size()));
}

}  // namespace
}  // namespace quarn::testing
