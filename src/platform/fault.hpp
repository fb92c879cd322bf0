// Test hooks: makes a chosen mutating file-system operation fail, so crash-safety
// tests can stop a job at every step, makes a volume look nearly full, and refuses
// leases. Mutating operations are: creating a file, writing, flushing, setting a
// length, renaming, deleting and creating a folder. Costs one atomic load per mutating
// operation when not armed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/error.hpp"

namespace quarn::platform::fault {

enum class Mode {
    FailOne,   // only the N-th operation fails
    FailFrom,  // the N-th and every later one fail, as if the process had died there
};

// Counts from 1 from now on; the `n`-th mutating operation fails with EIO.
void arm(std::uint64_t n, Mode mode = Mode::FailOne);
// Starts counting from 0 without failing anything.
void count_only();
void disarm();
// Mutating operations seen since the last arm() or count_only().
std::uint64_t count();

// Called with an operation's number right before each counted operation that is
// allowed to proceed, so a test can change the file system at an exact step, as a
// concurrent program could. Set or clear it only while no job runs.
void set_observer(std::function<void(std::uint64_t)> observer);

// Called by the platform layer before each mutating operation; false means fail it.
bool allow_mutation();
// The error an operation failed by the hook returns: the system's input/output error.
Error injected_error();
// The same as the failure of `operation` on `path`.
inline tl::unexpected<Error> injected_fault(FileOperation operation, const std::filesystem::path& path) {
    return fail(injected_error().about(operation, path));
}

// Plays File::flush_volume() with `flush` instead of the system's call, and makes every
// file system offer it (File::volume_flush_domain()); an empty function restores both.
// For the power-loss model, a FUSE file system the kernel passes no such flush to, and
// for tests of the batched flushes on any system. `flush` returning false fails the
// volume flush with the input/output error. Set it only while no job runs. The flush
// still counts as a mutating operation and fails when armed to.
void play_volume_flush(std::function<bool()> flush);
const std::function<bool()>& volume_flush_player();
// The outcome of a volume flush of the file system holding `subject` as the hook or the
// player decides it; none when neither does and the system's own flush is to be made.
std::optional<Status> played_volume_flush(const std::filesystem::path& subject);

// Makes free_space() report at most `bytes`, so a test can run out of room without
// filling a disk; UINT64_MAX (the initial value) lifts the cap.
void cap_free_space(std::uint64_t bytes);
std::uint64_t free_space_cap();

// Makes every lease request fail as on a file system without leases, so a test can
// prove what holds without one.
void refuse_leases(bool refuse);
bool leases_refused();

}  // namespace quarn::platform::fault
