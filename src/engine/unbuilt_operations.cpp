// Placeholders for engine operations that are not part of this build yet; each is
// replaced by its real implementation file as it lands.
#include "engine/opening.hpp"
#include "engine/operations.hpp"

namespace quarn::engine {
namespace {
constexpr const char* kUnavailable = "This operation is not available in this build yet.";
}

Result<ArchiveSummary> open_archive(std::string_view) {
    return fail(kUnavailable);
}

Result<JobOutcome> extract_archive(std::string_view, std::string_view, bool, const ProgressSink&,
                                   const CancelFlag&) {
    return fail(kUnavailable);
}

Result<JobOutcome> test_archive(std::string_view, const ProgressSink&, const CancelFlag&) {
    return fail(kUnavailable);
}

Result<JobOutcome> create_zip(const std::vector<std::string>&, std::string_view,
                              const ProgressSink&, const CancelFlag&) {
    return fail(kUnavailable);
}

}  // namespace quarn::engine
