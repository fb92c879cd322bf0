/*
 * Cuts an indexed gzip member into pieces between neighbouring checkpoints, decodes them in
 * parallel and hands them out in stream order. Workers claim piece numbers from one counter,
 * decode without the lock and store the result in that piece's slot; the consumer waits for the
 * slot whose turn it is. One mutex guards the counters, the slots and the spare buffers, and one
 * condition variable carries the wake-ups. Threads start only after the object is built, and
 * without threads the consumer's own call does the decoding.
 */
#include "formats/gzip_segments.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/inflate.hpp"

namespace quarn::formats {
namespace {

constexpr std::size_t kInputChunk = 256 * 1024;

// Decodes piece `i` of `index` into `out`, reading the file from the piece's checkpoint.
Status decode_piece(const platform::File& file, const GzipIndex& index, std::size_t i,
                    std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& input) {
    const GzipCheckpoint& from = index.checkpoints()[i];
    const GzipCheckpoint& to = index.checkpoints()[i + 1];
    // The index fixes the size in advance: checkpoints at output 1,000,000 and 3,000,000 give a
    // piece of 2,000,000 bytes. The loop below stops once that much is out, whatever input is left
    // over.
    out.resize(static_cast<std::size_t>(to.output_offset - from.output_offset));
    input.resize(kInputChunk);
    std::unique_ptr<Inflater> inflater = Inflater::resume(*from.state);
    std::uint64_t offset = from.input_offset;
    std::size_t pos = 0;
    std::size_t end = 0;
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (pos == end) {
            // Loads up to a full chunk without regard to the next checkpoint's input offset, so
            // the last load may hold bytes of the following piece; they are dropped, as that piece
            // reads them itself.
            end = TRY(file.read_at(offset, input));
            if (end == 0) return fail("gzip stream is truncated");
            offset += end;
            pos = 0;
        }
        const auto step = TRY(inflater->inflate(std::span(input).subspan(pos, end - pos),
                                                std::span(out).subspan(produced)));
        pos += step.consumed;
        produced += step.produced;
        // The member goes on past every checkpoint but the last: ending early, or
        // decoding nothing from input it has, means these are not the indexed bytes.
        if (produced < out.size() && (step.finished || (step.consumed == 0 && step.produced == 0)))
            return fail("DEFLATE data is damaged");
    }
    return {};
}

// Filled by whoever claimed its number; the consumer looks at data and error only after done is
// set under the mutex.
struct Piece {
    std::vector<std::uint8_t> data;
    bool done = false;
    std::optional<Error> error;
};

class PieceDecoder final : public GzipSegments {
public:
    // N checkpoints bound N - 1 pieces, so 5 give 4; with 0 or 1 there are none, and the test
    // keeps 0 - 1 from wrapping.
    PieceDecoder(platform::File file, std::shared_ptr<const GzipIndex> index, std::size_t workers)
        : m_file(std::move(file)),
          m_index(std::move(index)),
          m_pieces(m_index->checkpoints().size() < 2 ? 0 : m_index->checkpoints().size() - 1),
          m_ahead(std::max<std::size_t>(workers, 1)) {}

    ~PieceDecoder() override {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    PieceDecoder(const PieceDecoder&) = delete;
    PieceDecoder& operator=(const PieceDecoder&) = delete;

    // Starts up to `workers` threads. Where none can start, next() decodes each piece.
    void start(std::size_t workers) {
        // If a later thread fails to start, those already running stay and share all the pieces.
        try {
            for (std::size_t i = 0; i < workers && i < m_pieces.size(); ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }

    Result<std::span<const std::uint8_t>> next() override {
        std::unique_lock lock(m_mutex);
        if (m_failed) return fail(*m_failed);
        if (m_served > 0 && !m_pieces[m_served - 1].data.empty()) {
            // The consumer is done with the previous piece: its buffer goes back.
            m_spare.push_back(std::move(m_pieces[m_served - 1].data));
            m_changed.notify_all();
        }
        if (m_served == m_pieces.size()) return std::span<const std::uint8_t>();
        Piece& piece = m_pieces[m_served];
        if (m_threads.empty()) {
            piece.data = take_spare();
            Status decoded = decode_piece(m_file, *m_index, m_next++, piece.data, m_input);
            if (!decoded) piece.error = std::move(decoded).error();
            piece.done = true;
        }
        // The lock is released while waiting, yet the reference stays valid because m_pieces never
        // changes size. A later piece that finishes first stays in its slot until its turn.
        m_changed.wait(lock, [&] { return piece.done; });
        ++m_served;
        m_changed.notify_all();
        if (piece.error) {
            m_failed = piece.error;
            return fail(*m_failed);
        }
        return std::span<const std::uint8_t>(piece.data);
    }

private:
    // A buffer the consumer has handed back, if any; called with the mutex held.
    std::vector<std::uint8_t> take_spare() {
        if (m_spare.empty()) return {};
        std::vector<std::uint8_t> buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
    }

    void work() {
        std::vector<std::uint8_t> input;
        for (;;) {
            std::size_t i = 0;
            std::vector<std::uint8_t> buffer;
            {
                std::unique_lock lock(m_mutex);
                // With m_ahead 4 and 2 pieces served, numbers up to 5 may be claimed; 6 waits for
                // the next hand-out.
                m_changed.wait(lock, [&] {
                    return m_stopping || m_next == m_pieces.size() || m_next < m_served + m_ahead;
                });
                if (m_stopping || m_next == m_pieces.size()) return;
                i = m_next++;
                buffer = take_spare();
            }
            Status decoded = decode_piece(m_file, *m_index, i, buffer, input);
            {
                const std::lock_guard lock(m_mutex);
                m_pieces[i].data = std::move(buffer);
                if (!decoded) m_pieces[i].error = std::move(decoded).error();
                m_pieces[i].done = true;
            }
            // Wakes all, since consumer and workers wait on the same condition: a single wake-up
            // could reach a worker and leave the consumer asleep.
            m_changed.notify_all();
        }
    }

    const platform::File m_file;  // positioned reads only: shared by the workers
    const std::shared_ptr<const GzipIndex> m_index;
    std::mutex m_mutex;
    std::condition_variable m_changed;  // a piece finished, one was served, or stopping
    std::vector<Piece> m_pieces;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::vector<std::uint8_t> m_input;  // next()'s own, when it decodes
    const std::size_t m_ahead;
    std::size_t m_next = 0;    // the next piece to decode
    std::size_t m_served = 0;  // pieces handed to the consumer
    std::optional<Error> m_failed;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace

std::size_t gzip_piece_workers() {
    // The standard lets this return 0 when the count is unknown, which gives no workers, as 1
    // does; 4 gives 4 and 16 is cut to 8.
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? std::min<std::size_t>(threads, 8) : 0;
}

std::unique_ptr<GzipSegments> GzipSegments::start(platform::File file,
                                                  std::shared_ptr<const GzipIndex> index,
                                                  std::size_t workers) {
    auto decoder = std::make_unique<PieceDecoder>(std::move(file), std::move(index), workers);
    decoder->start(workers);
    return decoder;
}

}  // namespace quarn::formats
