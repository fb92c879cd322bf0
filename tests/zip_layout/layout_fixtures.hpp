// Shared helpers of the zip_layout tests: archives from ZipPlans and peers, parsed
// through a real file handle.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "zip_layout/zip_layout.hpp"

namespace quarn::zip_layout::fixtures {

using quarn::testing::Bytes;
using quarn::testing::TempDir;
using quarn::testing::ZipPlan;
namespace fs = std::filesystem;

// Little-endian field bytes for hand-made records.
inline Bytes le16(std::uint16_t v) {
    Bytes out;
    formats::put_u16(out, v);
    return out;
}
inline Bytes le32(std::uint32_t v) {
    Bytes out;
    formats::put_u32(out, v);
    return out;
}
inline Bytes le64(std::uint64_t v) {
    Bytes out;
    formats::put_u64(out, v);
    return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Result<ZipLayout> parse_path(const fs::path& path) {
    auto file = platform::File::open_read(path);
    if (!file) return tl::unexpected<Error>(file.error());
    return read_zip_layout(*file);
}

inline Result<ZipLayout> parse_plan(const TempDir& dir, const ZipPlan& plan) {
    const fs::path path = dir / "plan.zip";
    quarn::testing::write_zip(path, plan);
    return parse_path(path);
}

// The whole file in one read, without a lock (tests hold archives exclusively), and
// fast in debug builds for archives of several megabytes.
inline Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in.good()) << path;
    return bytes;
}

// The whole file through a handle the test holds: on Windows a file held without
// sharing cannot be opened a second time, not even by its holder.
inline Bytes file_bytes(const platform::File& file) {
    Bytes bytes(static_cast<std::size_t>(file.size().value()));
    EXPECT_EQ(file.read_at(0, bytes).value(), bytes.size());
    return bytes;
}

// The whole error chain, or "ok".
template <typename T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error().to_string();
}

inline std::vector<std::string> names_of(const ZipLayout& layout) {
    std::vector<std::string> names;
    for (const RawEntry& entry : layout.entries)
        names.push_back(entry.name);
    return names;
}

// Removes the member that lies last in the file, as one reclaim step does.
inline Status remove_last_member(platform::File& file, const ZipLayout& layout) {
    const std::span<const RawEntry> entries(layout.entries);
    return commit_zip_metadata(file, entries.first(entries.size() - 1),
                               entries.back().header_offset, layout.comment);
}

}  // namespace quarn::zip_layout::fixtures
