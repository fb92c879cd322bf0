#include "platform/lease.hpp"

#include <utility>

#include "platform/fault.hpp"

#if defined(__linux__)
#include <fcntl.h>
#include <csignal>
#endif

namespace quarn::platform {

OpenLease::~OpenLease() {
    release();
}

OpenLease::OpenLease(OpenLease&& other) noexcept : m_file(std::exchange(other.m_file, nullptr)) {}

OpenLease& OpenLease::operator=(OpenLease&& other) noexcept {
    if (this != &other) {
        release();
        m_file = std::exchange(other.m_file, nullptr);
    }
    return *this;
}

#if defined(__linux__)

namespace {

// The kernel tells the holder about a waiting open with a signal to the process that
// took the lease: SIGIO, unless F_SETSIG names another. SIGIO's default action ends the
// process, which must never happen in the middle of a step that cuts an archive. SIGURG's
// default action is to ignore it, so naming SIGURG lets the notice drop without changing
// the process's signal handling; the holder asks F_GETLEASE at its safe points instead.
constexpr int kLeaseSignal = SIGURG;

}  // namespace

OpenLease OpenLease::take(const File& file) {
    if (!file.is_open() || fault::leases_refused()) return {};
    const int fd = file.native_handle();
    if (::fcntl(fd, F_SETSIG, kLeaseSignal) != 0) return {};
    // Refused with EAGAIN while any other open of the file exists (in this process too),
    // EACCES for a file of another owner, EINVAL where the file system has no leases.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return {};
    return OpenLease(&file);
}

bool OpenLease::broken() const {
    if (m_file == nullptr) return false;
    // While an open waits, the kernel reports the type the lease is being broken to
    // (F_UNLCK, or F_RDLCK for a reader); once the waiting time is over, none at all.
    return ::fcntl(m_file->native_handle(), F_GETLEASE) != F_WRLCK;
}

void OpenLease::release() {
    if (m_file != nullptr && m_file->is_open())
        (void)::fcntl(m_file->native_handle(), F_SETLEASE, F_UNLCK);
    m_file = nullptr;
}

#else

OpenLease OpenLease::take(const File&) {
    return {};
}

bool OpenLease::broken() const {
    return false;
}

void OpenLease::release() {
    m_file = nullptr;
}

#endif

}  // namespace quarn::platform
