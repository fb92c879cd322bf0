// The flush pool: every output handed over is flushed and closed before drain()
// returns; after a failed flush, or a stop, only outputs that reached the device stay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/flush_pool.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"

namespace quarn::engine {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using namespace quarn::testing;

struct FaultScope {
    ~FaultScope() {
        fault::disarm();
        fault::set_observer({});
        fault::play_volume_flush({});
    }
};

std::string content_of(int i) {
    return "output " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 100, 'x');
}

// `count` outputs written into `folder` and left open, unflushed, as extraction leaves
// them when it hands them over.
std::vector<FinishedOutput> finished_outputs(const fs::path& folder, int count) {
    std::vector<FinishedOutput> outputs;
    for (int i = 0; i < count; ++i) {
        FinishedOutput output;
        output.path = folder / ("f" + std::to_string(i) + ".txt");
        output.file = platform::File::create_new(output.path).value();
        const std::string content = content_of(i);
        EXPECT_TRUE(output.file.write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                content.size())));
        output.size = content.size();
        outputs.push_back(std::move(output));
    }
    return outputs;
}

constexpr std::int64_t kDecodedTime = 1'600'000'000'000'000'000;

// `count` outputs for `folder` read whole, as extraction hands small members over:
// their files are still to be created.
std::vector<DecodedOutput> decoded_outputs(const fs::path& folder, int count) {
    std::vector<DecodedOutput> outputs;
    for (int i = 0; i < count; ++i) {
        const std::string content = content_of(i);
        DecodedOutput output;
        output.path = folder / ("f" + std::to_string(i) + ".txt");
        output.data.assign(content.begin(), content.end());
        output.metadata.modified = kDecodedTime + i * 100;
        outputs.push_back(std::move(output));
    }
    return outputs;
}

// Every file left in `folder` is complete; returns how many there are.
std::uint64_t complete_files_in(const fs::path& folder) {
    std::uint64_t files = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        const int i = std::stoi(item.path().stem().string().substr(1));
        EXPECT_EQ(read_file(item.path()), content_of(i)) << item.path();
        ++files;
    }
    return files;
}

// `drained` is the injected failure of a flush; returns the path it names.
fs::path failed_flush_subject(const Status& drained) {
    EXPECT_FALSE(drained);
    if (drained) return {};
    EXPECT_EQ(drained.error().to_string(), system_text(SystemText::InjectedFault));
    const ErrorSubject* subject = drained.error().subject();
    EXPECT_NE(subject, nullptr);
    if (subject == nullptr) return {};
    EXPECT_EQ(subject->operation, FileOperation::Flush);
    return subject->path;
}

TEST(FlushPool, FlushesAndClosesEveryOutputWithinItsBounds) {
    TempDir dir;
    // Bounds far below the number of outputs: hand-overs wait for room. Outputs flushed
    // each by itself (batches of 0), and in batches made durable by one flush of their
    // file system where it has one (the temporary folder's, here): batches filled to
    // their bound in files or in bytes, and one output larger than a batch.
    const FlushLimits limits[] = {{4, 3, 1'000'000, 0},      {2, 64, 500, 0},
                                  {1, 1, 1, 0},              {4, 3, 1'000'000},
                                  {2, 64, 500, 7, 1'000'000}, {3, 8, 1'000'000, 256, 300}};
    for (const FlushLimits& limit : limits) {
        SCOPED_TRACE(std::to_string(limit.threads) + " threads, " + std::to_string(limit.files) +
                     " files, " + std::to_string(limit.bytes) + " bytes, batches of " +
                     std::to_string(limit.batch_files) + " files, " +
                     std::to_string(limit.batch_bytes) + " bytes");
        const fs::path folder = dir / std::to_string(&limit - limits);
        fs::create_directory(folder);
        // Outputs written by the caller and, in between, outputs the flushers write.
        std::vector<FinishedOutput> outputs = finished_outputs(folder, 50);
        std::vector<DecodedOutput> decoded = decoded_outputs(folder / "decoded", 50);
        fs::create_directory(folder / "decoded");
        std::uint64_t bytes = 0;
        for (const FinishedOutput& output : outputs)
            bytes += 2 * output.size;
        FlushPool pool(limit);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            ASSERT_TRUE(pool.submit(std::move(outputs[i])));
            ASSERT_TRUE(pool.submit(std::move(decoded[i])));
        }
        ASSERT_TRUE(pool.drain());
        EXPECT_EQ(pool.flushed_files(), 100u);
        EXPECT_EQ(pool.flushed_bytes(), bytes);
        EXPECT_EQ(complete_files_in(folder / "decoded"), 50u);
        EXPECT_EQ(platform::metadata(folder / "decoded" / "f7.txt")->mtime_ns, kDecodedTime + 700)
            << "a decoded output lost its time";
        fs::remove_all(folder / "decoded");
        EXPECT_EQ(complete_files_in(folder), 50u);
    }
}

// A decoded output whose file cannot be created (its folder is missing) fails the pool
// naming it; what was handed over before it is completed, as a stop completes what is
// under way, and whatever was left of the outputs after it is complete too.
TEST(FlushPool, AnOutputThatCannotBeWrittenFailsThePoolAndKeepsWhatCameBefore) {
    TempDir dir;
    for (const FlushLimits& limit : {FlushLimits{3, 4, 1'000'000, 0}, FlushLimits{}}) {
        SCOPED_TRACE(std::to_string(limit.batch_files) + " files a batch");
        const fs::path folder = dir / std::to_string(limit.batch_files);
        fs::create_directory(folder);
        std::vector<DecodedOutput> outputs = decoded_outputs(folder, 30);
        const fs::path refused = folder / "missing" / "f10.txt";
        outputs[10].path = refused;
        FlushPool pool(limit);
        Status submitted;
        for (DecodedOutput& output : outputs)
            if (submitted = pool.submit(std::move(output)); !submitted) break;
        const Status drained = pool.drain();
        ASSERT_FALSE(drained);
        EXPECT_EQ(drained.error().to_string(), system_text(SystemText::PathNotFound));
        ASSERT_NE(drained.error().subject(), nullptr);
        EXPECT_EQ(drained.error().subject()->path, refused);
        if (!submitted) {
            EXPECT_EQ(submitted.error().to_string(), drained.error().to_string());
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(fs::exists(folder / ("f" + std::to_string(i) + ".txt"))) << i;
        EXPECT_EQ(complete_files_in(folder), pool.flushed_files());
        EXPECT_FALSE(pool.submit(decoded_outputs(folder, 31).back())) << "taken after the error";
        EXPECT_FALSE(fs::exists(folder / "f30.txt"));
    }
}

TEST(FlushPool, AFailedFlushFailsTheJobNamingTheFileAndRemovesWhatWasNotFlushed) {
    TempDir dir;
    FaultScope scope;
    // Which flush fails: the first, one in the middle, the last.
    for (const std::uint64_t failing : {1u, 10u, 30u}) {
        SCOPED_TRACE("flush " + std::to_string(failing) + " fails");
        const fs::path folder = dir / std::to_string(failing);
        fs::create_directory(folder);
        std::vector<FinishedOutput> outputs = finished_outputs(folder, 30);
        FlushPool pool({3, 4, 1'000'000, 0});  // each output flushed by itself
        // From here on the pool's flushes are the only mutating operations (removals
        // come after the failing one and are allowed).
        fault::arm(failing);
        Status submitted;
        std::size_t handed = 0;
        for (FinishedOutput& output : outputs) {
            submitted = pool.submit(std::move(output));
            ++handed;
            if (!submitted) break;
        }
        const Status drained = pool.drain();
        fault::disarm();
        const fs::path named = failed_flush_subject(drained);
        ASSERT_FALSE(named.empty());
        EXPECT_FALSE(fs::exists(named)) << "the failed output stays";
        if (!submitted) {
            EXPECT_EQ(submitted.error().to_string(), drained.error().to_string());
        }
        EXPECT_LT(pool.flushed_files(), handed);
        // A hand-over after the failure is refused, and its output removed too.
        for (std::size_t i = handed; i < outputs.size(); ++i) {
            const fs::path path = outputs[i].path;
            EXPECT_FALSE(pool.submit(std::move(outputs[i])));
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_EQ(complete_files_in(folder), pool.flushed_files());
    }
}

TEST(FlushPool, AStopWaitsForTheFlushesUnderWayAndRemovesTheOutputsStillWaiting) {
    TempDir dir;
    FaultScope scope;
    std::vector<FinishedOutput> outputs = finished_outputs(dir.path(), 20);
    // The first flush is held until the stop has been asked for, so outputs wait.
    std::mutex mutex;
    std::condition_variable changed;
    bool flushing = false;
    bool stop_asked = false;
    fault::count_only();
    fault::set_observer([&](std::uint64_t operation) {
        if (operation != 1) return;
        std::unique_lock lock(mutex);
        flushing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stop_asked; });
        // Time for abandon() to take the pool's lock; what this test checks holds either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    FlushPool pool({1, 64, 1'000'000, 0});  // each output flushed by itself
    for (FinishedOutput& output : outputs)
        ASSERT_TRUE(pool.submit(std::move(output)));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return flushing; });
        stop_asked = true;
        changed.notify_all();
    }
    pool.abandon();
    fault::set_observer({});
    fault::disarm();
    EXPECT_GE(pool.flushed_files(), 1u) << "the flush under way was not waited for";
    EXPECT_EQ(complete_files_in(dir.path()), pool.flushed_files());
    EXPECT_TRUE(pool.drain()) << "a stop is not a failure";
}

// Batches of outputs made durable by one flush of their file system; the tests' player
// stands in for it, so these run alike on every system.
struct Batched {
    TempDir dir;
    FaultScope scope;
    std::atomic<int> volume_flushes{0};
    std::atomic<bool> volume_fails{false};
    Batched() {
        fault::play_volume_flush([this] {
            volume_flushes += 1;
            return !volume_fails.load();
        });
    }
};

TEST(FlushPool, ABatchIsDurableByOneVolumeFlushAndEveryDrainFlushesWhatIsHandedOver) {
    Batched batched;
    std::vector<FinishedOutput> outputs = finished_outputs(batched.dir.path(), 60);
    FlushPool pool({4, 16, 1'000'000, 20, 1'000'000});
    // A drain in the middle, as a job that must have some outputs durable before it
    // goes on: the batch filling then is flushed however small.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        ASSERT_TRUE(pool.submit(std::move(outputs[i])));
        if (i == 44) {
            ASSERT_TRUE(pool.drain());
            EXPECT_EQ(pool.flushed_files(), 45u);
        }
    }
    ASSERT_TRUE(pool.drain());
    EXPECT_EQ(pool.flushed_files(), 60u);
    EXPECT_EQ(complete_files_in(batched.dir.path()), 60u);
    EXPECT_GE(batched.volume_flushes.load(), 3);
    EXPECT_LE(batched.volume_flushes.load(), 8) << "outputs were not flushed in batches";
}

TEST(FlushPool, AFailedVolumeFlushNamesTheOutputThatFailsByItselfAndKeepsTheDurableOnes) {
    // The volume flush fails; then each output's own flush tells which one it was:
    // the first, one in the middle, the last; or none, and the error is the volume's.
    for (const std::uint64_t failing : {1u, 12u, 30u, 0u}) {
        SCOPED_TRACE("own flush " + std::to_string(failing) + " fails");
        Batched batched;
        batched.volume_fails = true;
        std::vector<FinishedOutput> outputs = finished_outputs(batched.dir.path(), 30);
        std::vector<fs::path> paths;
        for (const FinishedOutput& output : outputs)
            paths.push_back(output.path);
        FlushPool pool({3, 64, 1'000'000, 256, 1'000'000});
        for (FinishedOutput& output : outputs)
            ASSERT_TRUE(pool.submit(std::move(output)));
        // Operation 1 is the volume flush; the outputs' own flushes follow, one each.
        if (failing != 0) fault::arm(1 + failing);
        const Status drained = pool.drain();
        fault::disarm();
        const fs::path named = failed_flush_subject(drained);
        ASSERT_FALSE(named.empty());
        if (failing != 0) {
            EXPECT_NE(std::find(paths.begin(), paths.end(), named), paths.end()) << named;
            EXPECT_FALSE(fs::exists(named)) << "the failed output stays";
            EXPECT_EQ(pool.flushed_files(), 29u);
        } else {
            EXPECT_EQ(named, batched.dir.path()) << "not the volume";
            EXPECT_EQ(pool.flushed_files(), 30u) << "outputs flushed by themselves were removed";
        }
        EXPECT_EQ(complete_files_in(batched.dir.path()), pool.flushed_files());
    }
}

TEST(FlushPool, AfterAFailedBatchTheOutputsNotYetFlushedAreRemoved) {
    Batched batched;
    batched.volume_fails = true;
    std::vector<FinishedOutput> outputs = finished_outputs(batched.dir.path(), 40);
    FlushPool pool({2, 4, 1'000'000, 5, 1'000'000});
    // The first batch's volume flush fails (operation 1), and so does the own flush of
    // its second output (operation 3): the other four stay, durable by their own
    // flushes, and every output handed over after them is removed.
    fault::arm(3);
    Status submitted;
    for (FinishedOutput& output : outputs) {
        const fs::path path = output.path;
        submitted = pool.submit(std::move(output));
        if (!submitted) {
            EXPECT_FALSE(fs::exists(path)) << "an output refused stays";
        }
    }
    const Status drained = pool.drain();
    fault::disarm();
    ASSERT_FALSE(drained);
    EXPECT_EQ(pool.flushed_files(), 4u);
    EXPECT_EQ(complete_files_in(batched.dir.path()), 4u);
}

TEST(FlushPool, AStopFinishesTheBatchesUnderWayAndRemovesTheOutputsStillWaiting) {
    Batched batched;
    std::vector<FinishedOutput> outputs = finished_outputs(batched.dir.path(), 40);
    FlushPool pool({2, 64, 1'000'000, 256, 1'000'000});
    for (FinishedOutput& output : outputs)
        ASSERT_TRUE(pool.submit(std::move(output)));
    pool.abandon();
    // However many outputs the flushers had taken into the batch: those are flushed and
    // stay, the others are gone.
    EXPECT_EQ(complete_files_in(batched.dir.path()), pool.flushed_files());
    EXPECT_EQ(batched.volume_flushes.load() > 0, pool.flushed_files() >= 4);
    EXPECT_TRUE(pool.drain()) << "a stop is not a failure";
}

}  // namespace
}  // namespace quarn::engine
