// Places inside a gzip stream where decoding can start again, recorded while the stream
// is read once (listing a TAR.GZ) so that a later pass can decode the pieces between
// them on every core.
//
// A checkpoint is the decoder's state after `input_offset` bytes of the file and
// `output_offset` bytes of the first member's data. Only the first member is indexed:
// nearly every TAR.GZ has one, and later members are read as they always are.
// Checkpoints lie about every `spacing` bytes of output; when there would be more than
// kMaxCheckpoints, every other one is dropped and the spacing doubles, so the index of a
// stream of any length stays under a few MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::formats {

struct InflateSnapshot;

struct GzipCheckpoint {
    std::uint64_t input_offset = 0;   // file offset of the next byte to decode
    std::uint64_t output_offset = 0;  // bytes of the member's data before it
    std::shared_ptr<const InflateSnapshot> state;
};

inline constexpr std::uint64_t kGzipCheckpointSpacing = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxGzipCheckpoints = 320;

class GzipIndex {
public:
    explicit GzipIndex(std::uint64_t spacing = kGzipCheckpointSpacing,
                       std::size_t max_checkpoints = kMaxGzipCheckpoints)
        : m_spacing(spacing < 1 ? 1 : spacing), m_max(max_checkpoints < 2 ? 2 : max_checkpoints) {}

    // Whether a checkpoint is due after `output_offset` bytes of data.
    bool due(std::uint64_t output_offset) const {
        return m_checkpoints.empty() ||
               output_offset >= m_checkpoints.back().output_offset + m_spacing;
    }

    void add(GzipCheckpoint checkpoint) {
        m_checkpoints.push_back(std::move(checkpoint));
        if (m_checkpoints.size() <= m_max) return;
        std::vector<GzipCheckpoint> kept;
        kept.reserve(m_max / 2 + 1);
        for (std::size_t i = 0; i < m_checkpoints.size(); i += 2)
            kept.push_back(std::move(m_checkpoints[i]));
        m_checkpoints = std::move(kept);
        m_spacing *= 2;
    }

    const std::vector<GzipCheckpoint>& checkpoints() const { return m_checkpoints; }

private:
    std::vector<GzipCheckpoint> m_checkpoints;
    std::uint64_t m_spacing;
    std::size_t m_max;
};

}  // namespace quarn::formats
