// The codec and journal work behind the job figures, one measure at a time:
//  - inflate and CRC-32, ISA-L against zlib (the codec interface's two backends);
//  - DEFLATE level 6: zlib in one pass against the block-parallel encoder with either
//    backend on 1 and 2 threads, and libdeflate's block length against size and speed
//    (bytes/s of input; QUARN_BENCH_DEFLATE_DATA=FILE measures on a file instead);
//  - reading a large ZIP member with and without reading ahead, the consumer hashing
//    what it gets as reclaim does;
//  - writing a reclaim journal with and without the cached text of pending members.
// Data: 16 MiB in 64 KiB runs, about a third random, the rest word-like text.
#include <benchmark/benchmark.h>

#define ZLIB_CONST
#include <zlib.h>

#include <cstdlib>
#include <fstream>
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

// The data DEFLATE is measured on: the file QUARN_BENCH_DEFLATE_DATA names (its first
// 48 MiB; real text or binaries, where the window matters more), else the mixed data.
const Bytes& deflate_data() {
    static const Bytes data = [] {
        const char* path = std::getenv("QUARN_BENCH_DEFLATE_DATA");
        if (path == nullptr || *path == '\0') return mixed_data();
        std::ifstream in(path, std::ios::binary);
        Bytes out(48u << 20);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        out.resize(static_cast<std::size_t>(in.gcount()));
        return out;
    }();
    return data;
}

std::size_t deflate_one_pass_size() {
    static const std::size_t size = [] {
        auto compressor = std::move(*quarn::formats::make_deflate_compressor(6));
        NullSink sink;
        (void)compressor->write(deflate_data(), sink);
        (void)compressor->finish(sink);
        return sink.bytes;
    }();
    return size;
}

// Level 6. Arguments: encoder (0 zlib in one pass, 1 zlib blocks primed with the
// window, 2 libdeflate blocks), threads, block length in KiB (0: the backend's default).
// "vs_one_pass" is the size against zlib's one pass, which is `zip -6`'s.
void BM_Deflate6(benchmark::State& state) {
    using quarn::formats::DeflateBackend;
    const Bytes& data = deflate_data();
    const auto encoder = state.range(0);
    const auto threads = static_cast<unsigned>(state.range(1));
    const auto block = static_cast<std::size_t>(state.range(2)) * 1024;
    const DeflateBackend backend = encoder == 1 ? DeflateBackend::Zlib : DeflateBackend::Libdeflate;
    std::shared_ptr<quarn::formats::DeflateWorkers> workers;
    if (encoder > 0) workers = *quarn::formats::make_deflate_workers(6, threads, backend);
    std::size_t encoded = 0;
    for (auto _ : state) {
        auto compressor = encoder == 0
                              ? std::move(*quarn::formats::make_deflate_compressor(6))
                              : quarn::formats::make_parallel_deflate_compressor(workers, block);
        NullSink sink;
        for (std::size_t at = 0; at < data.size(); at += 1 << 20)
            (void)compressor->write(
                {data.data() + at, std::min<std::size_t>(1 << 20, data.size() - at)}, sink);
        (void)compressor->finish(sink);
        encoded = sink.bytes;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(data.size());
    state.counters["vs_one_pass"] =
        static_cast<double>(encoded) / static_cast<double>(deflate_one_pass_size());
    const char* names[] = {"zlib, one pass", "zlib blocks", "libdeflate blocks"};
    state.SetLabel(std::string(names[encoder]) +
                   (encoder == 0 ? "" : ", " + std::to_string(threads) + " threads"));
}
BENCHMARK(BM_Deflate6)
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({1, 2, 0})
    ->Args({2, 1, 0})
    ->Args({2, 2, 0})
    // Block length against size and speed for libdeflate, which has no dictionary.
    ->Args({2, 2, 128})
    ->Args({2, 2, 256})
    ->Args({2, 2, 512})
    ->Args({2, 2, 2048})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
        quarn::engine::journal_json::JournalTextCache cache;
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
