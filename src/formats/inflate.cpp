#include "formats/inflate.hpp"

#include <isa-l/igzip_lib.h>
// next_in as a pointer to const input.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace quarn::formats {

// ISA-L's state holds no pointer into itself: the stream pointers are set again on every
// call, and the window lives in tmp_out_buffer. A copy of the bytes in front of that
// buffer and of its valid part (usually the 32 KiB window) is therefore the whole state;
// the unused rest of the buffer is left out to keep snapshots small.
struct InflateSnapshot {
    std::vector<std::uint8_t> bytes;
};

namespace {

constexpr std::size_t kStateHead = offsetof(inflate_state, tmp_out_buffer);

// Both libraries count in 32-bit fields; larger spans are served over several calls.
constexpr std::size_t kMaxCallBytes = std::size_t{1} << 30;

Error damaged() {
    return Error("DEFLATE data is damaged");
}

class IsalInflater final : public Inflater {
public:
    IsalInflater() : m_state(std::make_unique<inflate_state>()) { reset(); }

    CodecBackend backend() const override { return CodecBackend::IsaL; }

    Result<InflateProgress> inflate(std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output) override {
        if (m_failed) return fail(damaged());
        if (m_finished) return InflateProgress{0, 0, true};
        const std::size_t in_size = std::min(input.size(), kMaxCallBytes);
        const std::size_t out_size = std::min(output.size(), kMaxCallBytes);
        // ISA-L never writes through next_in; its field is just not const.
        m_state->next_in = const_cast<std::uint8_t*>(input.data());
        m_state->avail_in = static_cast<std::uint32_t>(in_size);
        m_state->next_out = output.data();
        m_state->avail_out = static_cast<std::uint32_t>(out_size);
        if (::isal_inflate(m_state.get()) != ISAL_DECOMP_OK) {
            m_failed = true;
            return fail(damaged());
        }
        InflateProgress progress;
        progress.consumed = in_size - m_state->avail_in;
        progress.produced = out_size - m_state->avail_out;
        if (m_state->block_state == ISAL_BLOCK_FINISH) {
            m_finished = true;
            progress.finished = true;
            give_back_read_ahead(progress);
        }
        return progress;
    }

    std::span<const std::uint8_t> returned_input() const override {
        return {m_returned.data(), m_returned_size};
    }

    bool resumable() const override { return true; }

    // Only between calls that left no decoded output waiting in the decoder: then the
    // rest of the stream comes from the input after the snapshot alone (but for the few
    // bytes already in the bit buffer), so decoding it reads the file as it is now.
    std::shared_ptr<const InflateSnapshot> snapshot() const override {
        if (m_failed || m_finished || m_state->tmp_out_valid != m_state->tmp_out_processed)
            return nullptr;
        const auto valid = static_cast<std::size_t>(std::max(m_state->tmp_out_valid, 0));
        auto snapshot = std::make_shared<InflateSnapshot>();
        snapshot->bytes.resize(kStateHead + valid);
        std::memcpy(snapshot->bytes.data(), m_state.get(), kStateHead + valid);
        return snapshot;
    }

    void restore(const InflateSnapshot& snapshot) {
        std::memcpy(m_state.get(), snapshot.bytes.data(),
                    std::min(snapshot.bytes.size(), sizeof(inflate_state)));
        m_state->next_in = nullptr;
        m_state->avail_in = 0;
        m_state->next_out = nullptr;
        m_state->avail_out = 0;
    }

    void reset() override {
        ::isal_inflate_init(m_state.get());
        m_state->crc_flag = ISAL_DEFLATE;  // raw DEFLATE: no wrapper, no checksum
        m_state->hist_bits = 0;            // the full 32 KiB window
        m_failed = false;
        m_finished = false;
        m_returned_size = 0;
    }

private:
    // ISA-L loads input into a 64-bit bit buffer ahead of decoding. At the end of the
    // stream the whole bytes still in that buffer lie after the stream: the lowest
    // (length % 8) bits are the rest of the stream's last byte, then come the unread
    // bytes in input order. Those loaded by this call are simply not counted as
    // consumed; any loaded by earlier calls are handed back through returned_input().
    void give_back_read_ahead(InflateProgress& progress) {
        const auto unused_bits = static_cast<std::uint32_t>(m_state->read_in_length);
        const std::size_t unused_bytes = unused_bits / 8;
        if (unused_bytes <= progress.consumed) {
            progress.consumed -= unused_bytes;
            return;
        }
        const std::size_t from_earlier = unused_bytes - progress.consumed;
        const std::uint64_t bits = m_state->read_in >> (unused_bits % 8);
        for (std::size_t i = 0; i < from_earlier; ++i)
            m_returned[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        m_returned_size = from_earlier;
        progress.consumed = 0;
    }

    std::unique_ptr<inflate_state> m_state;  // about 87 KB: kept off the stack
    std::array<std::uint8_t, 8> m_returned{};
    std::size_t m_returned_size = 0;
    bool m_failed = false;
    bool m_finished = false;
};

class ZlibInflater final : public Inflater {
public:
    ZlibInflater() {
        // Negative window bits: raw DEFLATE with a 32 KiB window, no zlib wrapper.
        m_ready = ::inflateInit2(&m_stream, -15) == Z_OK;
    }
    ~ZlibInflater() override {
        if (m_ready) ::inflateEnd(&m_stream);
    }

    CodecBackend backend() const override { return CodecBackend::Zlib; }

    Result<InflateProgress> inflate(std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output) override {
        if (!m_ready) return fail("Cannot start the zlib decoder");
        if (m_failed) return fail(damaged());
        if (m_finished) return InflateProgress{0, 0, true};
        const std::size_t in_size = std::min(input.size(), kMaxCallBytes);
        const std::size_t out_size = std::min(output.size(), kMaxCallBytes);
        m_stream.next_in = input.data();
        m_stream.avail_in = static_cast<uInt>(in_size);
        m_stream.next_out = output.data();
        m_stream.avail_out = static_cast<uInt>(out_size);
        const int status = ::inflate(&m_stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible (empty input or output).
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            m_failed = true;
            return fail(damaged());
        }
        InflateProgress progress;
        progress.consumed = in_size - m_stream.avail_in;
        progress.produced = out_size - m_stream.avail_out;
        progress.finished = status == Z_STREAM_END;
        m_finished = progress.finished;
        return progress;
    }

    std::span<const std::uint8_t> returned_input() const override { return {}; }

    void reset() override {
        if (m_ready) m_ready = ::inflateReset(&m_stream) == Z_OK;
        m_failed = false;
        m_finished = false;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    bool m_failed = false;
    bool m_finished = false;
};

}  // namespace

std::unique_ptr<Inflater> Inflater::resume(const InflateSnapshot& snapshot) {
    auto inflater = std::make_unique<IsalInflater>();
    inflater->restore(snapshot);
    return inflater;
}

std::unique_ptr<Inflater> Inflater::create(CodecBackend backend) {
    if (backend == CodecBackend::IsaL) return std::make_unique<IsalInflater>();
    return std::make_unique<ZlibInflater>();
}

}  // namespace quarn::formats
