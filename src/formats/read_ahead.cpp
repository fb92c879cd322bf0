#include "formats/read_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn::formats {
namespace {

// Chunk memory outlives its reader, for the next one. A reader is made per member, and
// the allocator hands blocks this large back to the system when they are freed: each
// member would then touch fresh pages, which costs about as much as copying its data.
class ChunkMemory {
public:
    static std::unique_ptr<std::uint8_t[]> take(std::size_t size) {
        if (size == kReadAheadChunk) {
            const std::lock_guard lock(mutex());
            if (!kept().empty()) {
                std::unique_ptr<std::uint8_t[]> memory = std::move(kept().back());
                kept().pop_back();
                return memory;
            }
        }
        return std::make_unique_for_overwrite<std::uint8_t[]>(size);
    }
    static void give(std::unique_ptr<std::uint8_t[]> memory, std::size_t size) {
        if (size != kReadAheadChunk) return;
        const std::lock_guard lock(mutex());
        // Enough for a few readers at once; more is freed.
        if (kept().size() < 4 * kReadAheadDepth) kept().push_back(std::move(memory));
    }

private:
    static std::mutex& mutex() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::unique_ptr<std::uint8_t[]>>& kept() {
        static std::vector<std::unique_ptr<std::uint8_t[]>> memory;
        return memory;
    }
};

// One piece of the stream as the source gave it: up to a chunk of data, then possibly
// the end or an error, which come after the data.
struct Chunk {
    explicit Chunk(std::size_t bytes) : data(ChunkMemory::take(bytes)), capacity(bytes) {}
    ~Chunk() { ChunkMemory::give(std::move(data), capacity); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity;
    std::size_t size = 0;
    bool end = false;
    std::optional<Error> error;
};

class ReadAheadReader final : public ByteReader {
public:
    ReadAheadReader(std::unique_ptr<ByteReader> source, std::size_t chunk, std::size_t depth)
        : m_source(std::move(source)) {
        for (std::size_t i = 0; i < std::max<std::size_t>(depth, 1); ++i) {
            auto c = std::make_unique<Chunk>(std::max<std::size_t>(chunk, 1));
            m_free.push_back(c.get());
            m_chunks.push_back(std::move(c));
        }
    }

    ~ReadAheadReader() override {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_freed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    // Throws std::system_error when the thread cannot start.
    void start() {
        m_thread = std::thread([this] { produce(); });
    }
    // Before start() or after it failed: the source back, untouched.
    std::unique_ptr<ByteReader> take_source() { return std::move(m_source); }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return 0;
        for (;;) {
            if (m_current != nullptr) {
                if (m_position < m_current->size) {
                    const std::size_t n = std::min(buffer.size(), m_current->size - m_position);
                    std::copy_n(m_current->data.get() + m_position, n, buffer.begin());
                    m_position += n;
                    return n;
                }
                // The end and errors stay where they are: every later read repeats them.
                if (m_current->end) return 0;
                if (m_current->error) return fail(*m_current->error);
                release(m_current);
            }
            m_current = next_ready();
            m_position = 0;
        }
    }

private:
    // The source's reads, one chunk at a time, until its end or first error.
    void produce() {
        for (;;) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_freed.wait(lock, [&] { return m_stopping || !m_free.empty(); });
                if (m_stopping) return;
                chunk = m_free.back();
                m_free.pop_back();
            }
            fill(*chunk);
            const bool last = chunk->end || chunk->error.has_value();
            {
                const std::lock_guard lock(m_mutex);
                m_ready.push_back(chunk);
            }
            m_filled.notify_one();
            if (last) return;
        }
    }

    // Fills the whole chunk when the source allows, so the consumer wakes once per chunk.
    void fill(Chunk& chunk) {
        chunk.size = 0;
        while (chunk.size < chunk.capacity) {
            auto n = m_source->read(
                std::span(chunk.data.get() + chunk.size, chunk.capacity - chunk.size));
            if (!n) {
                chunk.error = std::move(n).error();
                return;
            }
            if (*n == 0) {
                chunk.end = true;
                return;
            }
            chunk.size += *n;
        }
    }

    Chunk* next_ready() {
        std::unique_lock lock(m_mutex);
        m_filled.wait(lock, [&] { return !m_ready.empty(); });
        Chunk* chunk = m_ready.front();
        m_ready.pop_front();
        return chunk;
    }

    void release(Chunk* chunk) {
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(chunk);
        }
        m_freed.notify_one();
    }

    std::unique_ptr<ByteReader> m_source;  // used only by the thread once it started
    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::mutex m_mutex;
    std::condition_variable m_freed;   // a chunk was handed back, or the reader is stopping
    std::condition_variable m_filled;  // a chunk is ready
    std::vector<Chunk*> m_free;
    std::deque<Chunk*> m_ready;
    bool m_stopping = false;
    // The consumer's side: the chunk being handed out and how far.
    Chunk* m_current = nullptr;
    std::size_t m_position = 0;
    std::thread m_thread;  // last: started after everything it uses exists
};

}  // namespace

bool read_ahead_useful() {
    return std::thread::hardware_concurrency() > 1;
}

std::unique_ptr<ByteReader> make_read_ahead(std::unique_ptr<ByteReader> source, std::size_t chunk,
                                            std::size_t depth) {
    auto reader = std::make_unique<ReadAheadReader>(std::move(source), chunk, depth);
    try {
        reader->start();
    } catch (const std::system_error&) {
        return reader->take_source();
    }
    return reader;
}

}  // namespace quarn::formats
