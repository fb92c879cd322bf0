#include "engine/member_metadata.hpp"

#include "formats/zip_metadata.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

// Read, write and execute for owner, group and others: never setuid, setgid or sticky.
constexpr std::uint32_t kPermissionBits = 0777;

std::optional<std::uint32_t> plain_permissions(const std::optional<std::uint32_t>& mode) {
    if (!mode) return std::nullopt;
    return *mode & kPermissionBits;
}

}  // namespace

MemberMetadata metadata_of(const ArchiveEntry& entry) {
    return {entry.modified, entry.mode};
}

Result<MemberMetadata> metadata_of_central_record(std::span<const std::uint8_t> raw_central) {
    return formats::zip::member_metadata_of_central_record(raw_central);
}

Status apply_member_metadata(platform::File& output, const MemberMetadata& metadata) {
    return output.set_metadata(metadata.modified, plain_permissions(metadata.mode));
}

std::optional<std::uint32_t> take_creation_permissions(MemberMetadata& metadata) {
    constexpr std::uint32_t kOwnerRead = 0400;
    const std::optional<std::uint32_t> bits = plain_permissions(metadata.mode);
    if (!bits || (*bits & kOwnerRead) == 0) return std::nullopt;
    metadata.mode.reset();
    return bits;
}

Status apply_folder_metadata(const Path& folder, const MemberMetadata& metadata,
                             bool flushed) {
    return platform::set_folder_metadata(folder, metadata.modified,
                                         plain_permissions(metadata.mode), flushed);
}

}  // namespace quarn::engine
