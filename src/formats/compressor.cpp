#include "formats/compressor.hpp"

// next_in as a pointer to const input.
#define ZLIB_CONST
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "formats/crc32.hpp"

namespace quarn::formats {
namespace {

// DEFLATE looks back at most this far, so this much of the preceding data is all a
// block needs to encode as it would in one pass.
constexpr std::size_t kWindow = 32 * 1024;
// zlib counts input and output in 32-bit fields.
constexpr std::size_t kZlibSlice = std::size_t{1} << 30;

class StoreCompressor final : public Compressor {
public:
    Status write(std::span<const std::uint8_t> data, ByteSink& out) override {
        m_crc.update(data);
        return out.write(data);
    }
    Status finish(ByteSink&) override { return {}; }
    std::uint32_t crc32() const override { return m_crc.value(); }

private:
    Crc32 m_crc;
};

// One zlib raw-DEFLATE stream, reused from member to member or block to block.
class ZlibStream {
public:
    ZlibStream() = default;
    ~ZlibStream() {
        if (m_ready) ::deflateEnd(&m_stream);
    }
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    bool start(int level) {
        // Window bits -15: raw DEFLATE with a 32 KiB window, as ZIP members carry it;
        // memory level 8 is zlib's default, so level 6 here equals `zip -6` and gzip -6.
        m_ready = ::deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return m_ready;
    }

    // Starts an independent stream whose matches may reach into `dictionary`, the
    // bytes that precede it.
    bool restart(std::span<const std::uint8_t> dictionary) {
        if (::deflateReset(&m_stream) != Z_OK) return false;
        return dictionary.empty() ||
               ::deflateSetDictionary(&m_stream, dictionary.data(),
                                      static_cast<uInt>(dictionary.size())) == Z_OK;
    }

    // Encodes `data` with `flush` (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH), handing each
    // output piece to `emit`, which returns false to stop. With a flush, returns once
    // everything is out (or, finishing, the stream has ended).
    template <typename Emit>
    bool encode(std::span<const std::uint8_t> data, int flush, std::span<std::uint8_t> scratch,
                Emit&& emit) {
        if (data.empty() && flush == Z_NO_FLUSH) return true;
        do {
            const std::size_t n = std::min(data.size(), kZlibSlice);
            const bool all_in = n == data.size();
            m_stream.next_in = data.data();
            m_stream.avail_in = static_cast<uInt>(n);
            const int mode = all_in ? flush : Z_NO_FLUSH;
            for (;;) {
                m_stream.next_out = scratch.data();
                m_stream.avail_out = static_cast<uInt>(scratch.size());
                const int status = ::deflate(&m_stream, mode);
                if (status == Z_STREAM_ERROR) return false;
                const std::size_t produced = scratch.size() - m_stream.avail_out;
                if (produced > 0 && !emit(scratch.first(produced))) return false;
                if (mode == Z_FINISH ? status == Z_STREAM_END
                                     : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                    break;
            }
            data = data.subspan(n);
        } while (!data.empty());
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

class ZlibDeflateCompressor final : public Compressor {
public:
    bool start(int level) { return m_stream.start(level); }

    Status write(std::span<const std::uint8_t> data, ByteSink& out) override {
        m_crc.update(data);
        return run(data, Z_NO_FLUSH, out);
    }
    Status finish(ByteSink& out) override { return run({}, Z_FINISH, out); }
    std::uint32_t crc32() const override { return m_crc.value(); }

private:
    Status run(std::span<const std::uint8_t> data, int flush, ByteSink& out) {
        Status written;
        const bool ok = m_stream.encode(data, flush, m_output, [&](auto piece) {
            written = out.write(piece);
            return written.has_value();
        });
        TRY(written);
        if (!ok) return fail("DEFLATE encoder failed");
        return {};
    }

    ZlibStream m_stream;
    Crc32 m_crc;
    std::array<std::uint8_t, 64 * 1024> m_output{};
};

// ---- Parallel DEFLATE ----------------------------------------------------------------

// One block of a member: the bytes before it (up to the window) and its own bytes in
// one buffer, and what encoding made of them.
struct DeflateJob {
    std::vector<std::uint8_t> input;  // [dictionary | data]
    std::size_t dictionary = 0;
    bool last = false;
    std::vector<std::uint8_t> output;
    std::uint32_t crc = 0;
    bool encoded = false;  // set under the pool's lock once output and crc are final
    bool failed = false;

    std::span<const std::uint8_t> data() const {
        return std::span<const std::uint8_t>(input).subspan(dictionary);
    }
    void clear() {
        input.clear();
        dictionary = 0;
        last = false;
        output.clear();
        crc = 0;
        encoded = false;
        failed = false;
    }
};

// zlib's block encoder: a reusable stream primed with the window before each block,
// which ends with a sync flush unless it is the member's last.
class ZlibBlockEncoder {
public:
    bool start(int level) { return m_stream.start(level); }

    bool encode(DeflateJob& job) {
        const auto input = std::span<const std::uint8_t>(job.input);
        if (!m_stream.restart(input.first(job.dictionary))) return false;
        return m_stream.encode(job.data(), job.last ? Z_FINISH : Z_SYNC_FLUSH, m_scratch,
                               [&](auto piece) {
                                   job.output.insert(job.output.end(), piece.begin(), piece.end());
                                   return true;
                               });
    }

private:
    ZlibStream m_stream;
    std::array<std::uint8_t, 64 * 1024> m_scratch{};
};

// Where the last DEFLATE block of a complete stream starts and where the stream ends,
// in bits from its first byte.
struct StreamBounds {
    std::uint64_t last_block = 0;
    std::uint64_t end = 0;
};

// Decodes `stream` block by block (zlib stops after every end-of-block code and tells
// the bit position), checking that it is one complete stream that gives back exactly
// `expected`. Empty when it is not.
std::optional<StreamBounds> decode_and_locate(std::span<const std::uint8_t> stream,
                                              std::span<const std::uint8_t> expected, z_stream& z,
                                              std::vector<std::uint8_t>& scratch) {
    if (::inflateReset(&z) != Z_OK) return std::nullopt;
    // One byte more than expected, so that output beyond it shows as a mismatch.
    scratch.resize(expected.size() + 1);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    StreamBounds bounds;
    bool ended = false;
    for (;;) {
        const int status = ::inflate(&z, Z_BLOCK);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK) return std::nullopt;
        // Bit 128: stopped right after an end-of-block code, the position given by the
        // bits left unused in the last byte read; bit 64: that block was the last.
        if ((z.data_type & 128) == 0) return std::nullopt;
        const std::uint64_t at = std::uint64_t{z.total_in} * 8 - (z.data_type & 63);
        if ((z.data_type & 64) != 0) {
            bounds.end = at;
            ended = true;
        } else {
            bounds.last_block = at;
        }
    }
    const std::size_t produced = scratch.size() - z.avail_out;
    if (!ended || z.avail_in != 0 || produced != expected.size() ||
        (produced != 0 && std::memcmp(scratch.data(), expected.data(), produced) != 0))
        return std::nullopt;
    return bounds;
}

// libdeflate's block encoder: about twice zlib's speed at the same level, but it has no
// preset dictionary and always ends its output with a final block. Every block is
// therefore encoded on its own. Unless it is the member's last, it is then turned into
// a non-final run: decoding it again finds where its last DEFLATE block starts (and
// shows that it gives back exactly its input), that block's BFINAL bit is cleared and
// an empty stored block appended, exactly what a sync flush writes, so the blocks put
// one after the other form one stream. The member's last block is used as it comes.
// The output depends only on the data, the level and the block length: libdeflate
// makes no choice that depends on the processor.
class LibdeflateBlockEncoder {
public:
    LibdeflateBlockEncoder() = default;
    ~LibdeflateBlockEncoder() {
        if (m_compressor != nullptr) ::libdeflate_free_compressor(m_compressor);
        if (m_inflate_ready) ::inflateEnd(&m_inflate);
    }
    LibdeflateBlockEncoder(const LibdeflateBlockEncoder&) = delete;
    LibdeflateBlockEncoder& operator=(const LibdeflateBlockEncoder&) = delete;

    bool start(int level) {
        m_compressor = ::libdeflate_alloc_compressor(level);
        m_inflate_ready = ::inflateInit2(&m_inflate, -15) == Z_OK;
        return m_compressor != nullptr && m_inflate_ready;
    }

    bool encode(DeflateJob& job) {
        const auto data = job.data();
        // zlib counts the check's input and output in 32-bit fields.
        if (data.size() >= kZlibSlice) return false;
        // Room for the stream and the five bytes of the empty stored block.
        job.output.resize(::libdeflate_deflate_compress_bound(m_compressor, data.size()) + 5);
        const std::size_t size = ::libdeflate_deflate_compress(
            m_compressor, data.data(), data.size(), job.output.data(), job.output.size());
        if (size == 0) return false;
        job.output.resize(size);
        if (job.last) return true;
        const auto bounds = decode_and_locate(job.output, data, m_inflate, m_scratch);
        if (!bounds || (bounds->end + 7) / 8 != size) return false;
        job.output[bounds->last_block / 8] &=
            static_cast<std::uint8_t>(~(1u << (bounds->last_block % 8)));
        // The stored block's three header bits (all zero) go into the padding after the
        // last code when it has room for them, else into one more zero byte. The padding
        // is cleared first, whatever the encoder left there.
        if (const auto used = static_cast<unsigned>(bounds->end % 8); used != 0)
            job.output[size - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
        constexpr std::array<std::uint8_t, 4> kEmptyStoredLengths = {0x00, 0x00, 0xff, 0xff};
        if (size * 8 - bounds->end < 3) job.output.push_back(0);
        job.output.insert(job.output.end(), kEmptyStoredLengths.begin(), kEmptyStoredLengths.end());
        return true;
    }

private:
    libdeflate_compressor* m_compressor = nullptr;
    z_stream m_inflate{};
    bool m_inflate_ready = false;
    std::vector<std::uint8_t> m_scratch;
};

// A block encoder of either backend; fills job.output and job.crc, false if it failed.
class BlockEncoder {
public:
    bool start(DeflateBackend backend, int level) {
        if (backend == DeflateBackend::Libdeflate) return m_libdeflate.emplace().start(level);
        return m_zlib.emplace().start(level);
    }

    bool encode(DeflateJob& job) {
        job.output.clear();
        job.crc = crc32_update(0, job.data());
        if (m_libdeflate) return m_libdeflate->encode(job);
        return m_zlib && m_zlib->encode(job);
    }

private:
    std::optional<ZlibBlockEncoder> m_zlib;
    std::optional<LibdeflateBlockEncoder> m_libdeflate;
};

}  // namespace

class DeflateWorkers {
public:
    DeflateWorkers(int level, unsigned threads, DeflateBackend backend)
        : m_level(level), m_wanted_threads(threads), m_backend(backend) {}
    ~DeflateWorkers() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    DeflateWorkers(const DeflateWorkers&) = delete;
    DeflateWorkers& operator=(const DeflateWorkers&) = delete;

    Status start() {
        if (!m_caller.start(m_backend, m_level)) return fail("Cannot start the DEFLATE encoder");
        // Fewer threads than wanted (none at all when the system refuses the first)
        // only slow the work down: the blocks, and so the bytes, stay the same.
        try {
            for (unsigned i = 0; i < m_wanted_threads; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (const std::exception&) {
        }
        return {};
    }

    int level() const { return m_level; }
    DeflateBackend backend() const { return m_backend; }
    unsigned thread_count() const { return static_cast<unsigned>(m_threads.size()); }

    void submit(std::shared_ptr<DeflateJob> job) {
        if (m_threads.empty()) {
            job->failed = !m_caller.encode(*job);
            job->encoded = true;
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_work.notify_one();
    }

    // Blocks until a worker has encoded `job`; true if it succeeded.
    bool wait(const DeflateJob& job) {
        std::unique_lock lock(m_mutex);
        m_encoded.wait(lock, [&] { return job.encoded; });
        return !job.failed;
    }

    // Encodes on the calling thread, for a member that fits one block: handing it to a
    // worker would only add a wait.
    bool encode_here(DeflateJob& job) { return m_caller.encode(job); }

private:
    void run() {
        BlockEncoder encoder;
        const bool ready = encoder.start(m_backend, m_level);
        for (;;) {
            std::shared_ptr<DeflateJob> job;
            {
                std::unique_lock lock(m_mutex);
                m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            const bool ok = ready && encoder.encode(*job);
            {
                const std::lock_guard lock(m_mutex);
                job->failed = !ok;
                job->encoded = true;
            }
            m_encoded.notify_all();
        }
    }

    const int m_level;
    const unsigned m_wanted_threads;
    const DeflateBackend m_backend;
    BlockEncoder m_caller;
    std::mutex m_mutex;
    std::condition_variable m_work;     // a job was queued, or the pool is stopping
    std::condition_variable m_encoded;  // a job was encoded
    std::deque<std::shared_ptr<DeflateJob>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

namespace {

class ParallelDeflateCompressor final : public Compressor {
public:
    ParallelDeflateCompressor(std::shared_ptr<DeflateWorkers> workers, std::size_t block_size)
        : m_workers(std::move(workers)),
          m_block_size(block_size != 0 ? block_size : default_deflate_block(m_workers->backend())),
          // Two blocks per thread keep every worker busy while the caller collects
          // output; one more is being filled.
          m_max_in_flight(2 * std::max(m_workers->thread_count(), 1u)),
          m_filling(new_job()) {}

    Status write(std::span<const std::uint8_t> data, ByteSink& out) override {
        while (!data.empty()) {
            const std::size_t room = m_block_size - m_filling->data().size();
            const std::size_t n = std::min(room, data.size());
            m_filling->input.insert(m_filling->input.end(), data.begin(),
                                    data.begin() + static_cast<std::ptrdiff_t>(n));
            data = data.subspan(n);
            if (n == room) TRY(dispatch(out));
        }
        return {};
    }

    Status finish(ByteSink& out) override {
        m_filling->last = true;
        if (m_in_flight.empty()) {
            if (!m_workers->encode_here(*m_filling)) return fail("DEFLATE encoder failed");
            return emit(*m_filling, out);
        }
        TRY(dispatch(out));
        while (!m_in_flight.empty())
            TRY(collect(out));
        return {};
    }

    std::uint32_t crc32() const override { return m_crc; }

private:
    // Hands the block being filled to the workers and starts the next one, primed with
    // the window before it when the backend takes a dictionary.
    Status dispatch(ByteSink& out) {
        if (m_in_flight.size() >= m_max_in_flight) TRY(collect(out));
        std::shared_ptr<DeflateJob> next;
        if (!m_filling->last) next = new_job();
        if (next && m_workers->backend() == DeflateBackend::Zlib) {
            const auto before = std::span<const std::uint8_t>(m_filling->input);
            const auto window = before.last(std::min(before.size(), kWindow));
            next->input.assign(window.begin(), window.end());
            next->dictionary = window.size();
        }
        m_workers->submit(m_filling);
        m_in_flight.push_back(std::move(m_filling));
        m_filling = std::move(next);
        return {};
    }

    // Waits for the oldest block and writes it out.
    Status collect(ByteSink& out) {
        std::shared_ptr<DeflateJob> job = std::move(m_in_flight.front());
        m_in_flight.pop_front();
        if (!m_workers->wait(*job)) return fail("DEFLATE encoder failed");
        TRY(emit(*job, out));
        job->clear();
        m_spare.push_back(std::move(job));
        return {};
    }

    Status emit(const DeflateJob& job, ByteSink& out) {
        m_crc = crc32_combine(m_crc, job.crc, job.data().size());
        return out.write(job.output);
    }

    // A recycled block when one is free, so buffers are allocated once per member.
    std::shared_ptr<DeflateJob> new_job() {
        if (m_spare.empty()) {
            auto job = std::make_shared<DeflateJob>();
            job->input.reserve((m_workers->backend() == DeflateBackend::Zlib ? kWindow : 0) +
                               m_block_size);
            return job;
        }
        std::shared_ptr<DeflateJob> job = std::move(m_spare.back());
        m_spare.pop_back();
        return job;
    }

    std::shared_ptr<DeflateWorkers> m_workers;
    const std::size_t m_block_size;
    const std::size_t m_max_in_flight;
    std::vector<std::shared_ptr<DeflateJob>> m_spare;
    std::shared_ptr<DeflateJob> m_filling;
    // Blocks handed to the workers, oldest first. A block the compressor abandons (after
    // an error) stays alive through the pool's reference until a worker is done with it.
    std::deque<std::shared_ptr<DeflateJob>> m_in_flight;
    std::uint32_t m_crc = 0;
};

}  // namespace

std::unique_ptr<Compressor> make_store_compressor() {
    return std::make_unique<StoreCompressor>();
}

Result<std::unique_ptr<Compressor>> make_deflate_compressor(int level) {
    if (level < 0 || level > 9) return fail("DEFLATE level must be between 0 and 9");
    auto compressor = std::make_unique<ZlibDeflateCompressor>();
    if (!compressor->start(level)) return fail("Cannot start the DEFLATE encoder");
    return std::unique_ptr<Compressor>(std::move(compressor));
}

Result<std::shared_ptr<DeflateWorkers>> make_deflate_workers(int level, unsigned threads,
                                                             DeflateBackend backend) {
    if (level < 0 || level > 9) return fail("DEFLATE level must be between 0 and 9");
    if (threads == 0) threads = std::max(std::thread::hardware_concurrency(), 1u);
    auto workers = std::make_shared<DeflateWorkers>(level, threads, backend);
    TRY(workers->start());
    return workers;
}

int deflate_workers_level(const DeflateWorkers& workers) {
    return workers.level();
}

DeflateBackend preferred_deflate_backend(int level) {
    return level >= 9 ? DeflateBackend::Zlib : DeflateBackend::Libdeflate;
}

std::size_t default_deflate_block(DeflateBackend backend) {
    return backend == DeflateBackend::Zlib ? kParallelDeflateBlock : kLibdeflateBlock;
}

std::unique_ptr<Compressor> make_parallel_deflate_compressor(
    std::shared_ptr<DeflateWorkers> workers, std::size_t block_size) {
    return std::make_unique<ParallelDeflateCompressor>(std::move(workers), block_size);
}

struct WholeMemberEncoder::State {
    BlockEncoder encoder;
    DeflateJob job;
    std::size_t limit = 0;
};

WholeMemberEncoder::WholeMemberEncoder(std::unique_ptr<State> state) : m_state(std::move(state)) {}
WholeMemberEncoder::~WholeMemberEncoder() = default;
WholeMemberEncoder::WholeMemberEncoder(WholeMemberEncoder&&) noexcept = default;
WholeMemberEncoder& WholeMemberEncoder::operator=(WholeMemberEncoder&&) noexcept = default;

Result<WholeMemberEncoder> WholeMemberEncoder::create(int level, DeflateBackend backend) {
    if (level < 0 || level > 9) return fail("DEFLATE level must be between 0 and 9");
    auto state = std::make_unique<State>();
    if (!state->encoder.start(backend, level)) return fail("Cannot start the DEFLATE encoder");
    state->limit = default_deflate_block(backend);
    return WholeMemberEncoder(std::move(state));
}

std::size_t WholeMemberEncoder::limit() const {
    return m_state->limit;
}

Status WholeMemberEncoder::encode(std::vector<std::uint8_t>& data, EncodedMember& out) {
    if (data.size() >= m_state->limit) return fail("Member too long to encode in one piece");
    // The parallel encoder's only block of such a member: the last, with nothing before
    // it, encoded by the same block encoder.
    DeflateJob& job = m_state->job;
    job.clear();
    job.input.swap(data);
    job.last = true;
    const bool encoded = m_state->encoder.encode(job);
    job.input.swap(data);
    if (!encoded) return fail("DEFLATE encoder failed");
    out.data.swap(job.output);
    out.crc32 = job.crc;
    out.size = data.size();
    return {};
}

}  // namespace quarn::formats
