#include "engine/reclaim_steps.hpp"

namespace quarn::engine {

SourceGuard::SourceGuard(const platform::File& source)
    : m_source(source), m_lease(platform::OpenLease::take(source)) {}

Result<platform::FileInfo> SourceGuard::record() {
    m_left = TRY(m_source.info());
    return m_left;
}

Status SourceGuard::check() const {
    const platform::FileInfo now = TRY(m_source.info());
    // The change time moves with every write, and no program can set it back.
    if (now.size != m_left.size || now.mtime_ns != m_left.mtime_ns ||
        now.ctime_ns != m_left.ctime_ns)
        return fail(std::string(kArchiveChanged));
    if (m_lease.broken()) return fail(std::string(kArchiveWanted));
    return {};
}

}  // namespace quarn::engine
