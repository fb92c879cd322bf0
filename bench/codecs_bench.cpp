// The codec and journal work behind the job figures, one measure at a time:
//  - inflate and CRC-32, ISA-L against zlib (the codec interface's two backends);
//  - DEFLATE level 6, plain zlib against the block-parallel encoder on 1, 2 and all
//    hardware threads (bytes/s of input);
//  - reading a large ZIP member with and without reading ahead, the consumer hashing
//    what it gets as reclaim does;
//  - writing a reclaim journal with and without the cached text of pending members.
// Data: 16 MiB in 64 KiB runs, about a third random, the rest word-like text.
#include <benchmark/benchmark.h>

#define ZLIB_CONST
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "engine/journal_json.hpp"
#include "formats/compressor.hpp"
#include "formats/crc32.hpp"
#include "formats/inflate.hpp"
#include "formats/read_ahead.hpp"
#include "formats/sha256.hpp"

namespace {

using quarn::formats::CodecBackend;
using Bytes = std::vector<std::uint8_t>;

const Bytes& mixed_data() {
    static const Bytes data = [] {
        std::mt19937 random(20261214);
        std::vector<std::string> words;
        for (int i = 0; i < 4000; ++i) {
            std::string word;
            for (unsigned n = 2 + random() % 8; n > 0; --n)
                word.push_back(static_cast<char>('a' + random() % 26));
            words.push_back(word);
        }
        Bytes out;
        while (out.size() < (16u << 20)) {
            if (random() % 100 < 35) {
                for (int i = 0; i < 64 * 1024; ++i)
                    out.push_back(static_cast<std::uint8_t>(random()));
            } else {
                const std::size_t end = out.size() + 64 * 1024;
                while (out.size() < end) {
                    for (const char c : words[random() % words.size()])
                        out.push_back(static_cast<std::uint8_t>(c));
                    out.push_back(random() % 12 == 0 ? '\n' : ' ');
                }
                out.resize(end);
            }
        }
        return out;
    }();
    return data;
}

const Bytes& deflated_data() {
    static const Bytes stream = [] {
        const Bytes& data = mixed_data();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }();
    return stream;
}

void BM_Inflate(benchmark::State& state) {
    const auto backend = static_cast<CodecBackend>(state.range(0));
    const Bytes& stream = deflated_data();
    Bytes out(1 << 20);
    for (auto _ : state) {
        auto inflater = quarn::formats::Inflater::create(backend);
        std::size_t pos = 0;
        for (;;) {
            auto step = inflater->inflate({stream.data() + pos, stream.size() - pos}, out);
            pos += step->consumed;
            if (step->finished) break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_data().size()));
    state.SetLabel(backend == CodecBackend::IsaL ? "ISA-L" : "zlib");
}
BENCHMARK(BM_Inflate)
    ->Arg(static_cast<int>(CodecBackend::IsaL))
    ->Arg(static_cast<int>(CodecBackend::Zlib))
    ->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State& state) {
    const auto backend = static_cast<CodecBackend>(state.range(0));
    const Bytes& data = mixed_data();
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::formats::crc32_update(0, data, backend));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.SetLabel(backend == CodecBackend::IsaL ? "ISA-L" : "zlib");
}
BENCHMARK(BM_Crc32)
    ->Arg(static_cast<int>(CodecBackend::IsaL))
    ->Arg(static_cast<int>(CodecBackend::Zlib))
    ->Unit(benchmark::kMillisecond);

class NullSink final : public quarn::formats::ByteSink {
public:
    quarn::Status write(std::span<const std::uint8_t> data) override {
        bytes += data.size();
        return {};
    }
    std::size_t bytes = 0;
};

// Argument 0: the plain zlib encoder; n > 0: the parallel encoder with n threads.
void BM_Deflate6(benchmark::State& state) {
    const Bytes& data = mixed_data();
    const auto threads = static_cast<unsigned>(state.range(0));
    std::shared_ptr<quarn::formats::DeflateWorkers> workers;
    if (threads > 0) workers = *quarn::formats::make_deflate_workers(6, threads);
    std::size_t encoded = 0;
    for (auto _ : state) {
        auto compressor = threads == 0 ? std::move(*quarn::formats::make_deflate_compressor(6))
                                       : quarn::formats::make_parallel_deflate_compressor(workers);
        NullSink sink;
        for (std::size_t at = 0; at < data.size(); at += 1 << 20)
            (void)compressor->write(
                {data.data() + at, std::min<std::size_t>(1 << 20, data.size() - at)}, sink);
        (void)compressor->finish(sink);
        encoded = sink.bytes;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(data.size());
    state.SetLabel(threads == 0 ? "zlib, one pass" : std::to_string(threads) + " threads");
}
BENCHMARK(BM_Deflate6)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoded data of one large member, as the ZIP reader yields it (inflate + CRC-32).
class InflatingReader final : public quarn::formats::ByteReader {
public:
    InflatingReader() : m_inflater(quarn::formats::Inflater::create()) {}
    quarn::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (m_done) return 0;
        const Bytes& stream = deflated_data();
        auto step =
            TRY(m_inflater->inflate({stream.data() + m_pos, stream.size() - m_pos}, buffer));
        m_pos += step.consumed;
        m_done = step.finished;
        m_crc.update(buffer.first(step.produced));
        return step.produced;
    }

private:
    std::unique_ptr<quarn::formats::Inflater> m_inflater;
    quarn::formats::Crc32 m_crc;
    std::size_t m_pos = 0;
    bool m_done = false;
};

// Argument 1: read ahead. The consumer hashes every chunk with SHA-256, the work a
// reclaim run does beside writing.
void BM_MemberWithConsumerWork(benchmark::State& state) {
    const bool ahead = state.range(0) != 0;
    Bytes chunk(1 << 20);
    for (auto _ : state) {
        std::unique_ptr<quarn::formats::ByteReader> reader = std::make_unique<InflatingReader>();
        if (ahead) reader = quarn::formats::make_read_ahead(std::move(reader));
        quarn::formats::Sha256 sha;
        for (;;) {
            const std::size_t n = *reader->read(chunk);
            if (n == 0) break;
            sha.update(std::span(chunk).first(n));
        }
        benchmark::DoNotOptimize(sha.finish());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_data().size()));
    state.SetLabel(ahead ? "read ahead" : "same thread");
}
BENCHMARK(BM_MemberWithConsumerWork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reclaim run over `members` members: every write of the journal while its pending
// list shrinks from the end, four writes per member as the run does.
void BM_JournalWrites(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    const auto members = static_cast<std::size_t>(state.range(1));
    quarn::engine::Journal journal;
    journal.source = "/data/archive.zip";
    journal.destination = "/data/out";
    for (std::size_t i = 0; i < members; ++i) {
        quarn::zip_layout::RawEntry entry;
        entry.name = "folder/file" + std::to_string(i) + ".bin";
        entry.header_offset = i * 70'000;
        entry.raw_central.assign(46 + entry.name.size() + 24, static_cast<std::uint8_t>(i));
        journal.pending.push_back(entry);
    }
    std::string out;
    for (auto _ : state) {
        quarn::engine::journal_json::PendingTextCache cache;
        quarn::engine::Journal j = journal;
        while (!j.pending.empty()) {
            for (int write = 0; write < 4; ++write)
                (void)quarn::engine::journal_json::serialize_envelope(j, out,
                                                                      cached ? &cache : nullptr);
            j.pending.pop_back();
        }
    }
    state.SetLabel(cached ? "pending text cached" : "full serialization");
}
BENCHMARK(BM_JournalWrites)
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
