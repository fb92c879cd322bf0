/*
 * Decides, through one shared counter, whether a mutating operation goes ahead or gets an injected
 * failure. arm() and count_only() restart the counter and switch counting on; allow_mutation()
 * then numbers each operation and compares it with the target. A volume flush passes the same
 * check before a player can replace it.
 */
#include "platform/fault.hpp"

#include <atomic>

namespace quarn::platform::fault {
namespace {

// 0 means not armed; counting happens whenever armed or in count-only mode.
std::atomic<std::uint64_t> g_target{0};
std::atomic<std::uint64_t> g_count{0};
std::atomic<bool> g_counting{false};
std::atomic<Mode> g_mode{Mode::FailOne};
std::atomic<std::uint64_t> g_free_space_cap{UINT64_MAX};
std::atomic<bool> g_refuse_leases{false};
std::function<void(std::uint64_t)> g_observer;
std::function<bool()> g_volume_flush;

}  // namespace

void arm(std::uint64_t n, Mode mode) {
    g_count.store(0);
    g_mode.store(mode);
    g_target.store(n);
    g_counting.store(true);
}

void count_only() {
    g_target.store(0);
    g_count.store(0);
    g_counting.store(true);
}

// Leaves g_count alone, so count() still gives the total after disarming.
void disarm() {
    g_counting.store(false);
    g_target.store(0);
}

std::uint64_t count() {
    return g_count.load();
}

void set_observer(std::function<void(std::uint64_t)> observer) {
    g_observer = std::move(observer);
}

bool allow_mutation() {
    if (!g_counting.load(std::memory_order_relaxed)) return true;
    // fetch_add returns the value before the increment, so numbering starts at 1 and concurrent
    // callers get different numbers.
    const std::uint64_t seen = g_count.fetch_add(1) + 1;
    const std::uint64_t target = g_target.load();
    // With target 3, FailOne refuses only operation 3, FailFrom refuses 3, 4, 5 and so on.
    const bool allowed =
        target == 0 || (seen != target && !(g_mode.load() == Mode::FailFrom && seen > target));
    if (allowed && g_observer) g_observer(seen);
    return allowed;
}

void play_volume_flush(std::function<bool()> flush) {
    g_volume_flush = std::move(flush);
}

const std::function<bool()>& volume_flush_player() {
    return g_volume_flush;
}

std::optional<Status> played_volume_flush(const std::filesystem::path& subject) {
    if (!allow_mutation()) return injected_fault(FileOperation::Flush, subject);
    // The flush has already been counted by this point, even when the system makes it.
    if (!g_volume_flush) return std::nullopt;
    if (!g_volume_flush()) return injected_fault(FileOperation::Flush, subject);
    return Status{};
}

void cap_free_space(std::uint64_t bytes) {
    g_free_space_cap.store(bytes);
}

std::uint64_t free_space_cap() {
    return g_free_space_cap.load(std::memory_order_relaxed);
}

void refuse_leases(bool refuse) {
    g_refuse_leases.store(refuse);
}

bool leases_refused() {
    return g_refuse_leases.load(std::memory_order_relaxed);
}

}  // namespace quarn::platform::fault
