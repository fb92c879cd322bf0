// Being told that another program wants an open file, before it gets it.
//
// While a lease is held on a file, another program's open of that file waits until the
// holder lets go (or until a time the system bounds, 45 s by default on Linux), and the
// holder can see that one is waiting. A long job that must not be written under can so
// stop at its next safe point, let go, and let the other program through afterwards.
//
// Linux: a write lease (fcntl F_SETLEASE). The kernel grants it only to the file's owner
// (or a process with CAP_LEASE), on local file systems, and only while no other open of
// the file exists. Where it is refused, and on systems without such a facility (Windows
// keeps other programs out with the share mode instead), take() reports "not held" and
// callers fall back on their own checks.
#pragma once

#include "platform/file.hpp"

namespace quarn::platform {

class OpenLease {
public:
    OpenLease() = default;
    ~OpenLease();
    OpenLease(OpenLease&& other) noexcept;
    OpenLease& operator=(OpenLease&& other) noexcept;
    OpenLease(const OpenLease&) = delete;
    OpenLease& operator=(const OpenLease&) = delete;

    // Takes a lease on `file`, which must stay open while the lease is held; the handle
    // and its duplicates may be used freely, but opening the same file again by its
    // path, in this process too, breaks the lease. Never fails: held() says whether it
    // was granted.
    static OpenLease take(const File& file);

    bool held() const { return m_file != nullptr; }
    // Whether another open of the file is waiting, or the system has already taken the
    // lease back after its waiting time. False when no lease is held.
    bool broken() const;
    // Lets the waiting open, if any, go ahead. Also done by the destructor.
    void release();

private:
    explicit OpenLease(const File* file) : m_file(file) {}
    const File* m_file = nullptr;
};

}  // namespace quarn::platform
