// Shared pieces of the job tests: a progress recorder, a tree snapshot, and a member
// reader over fixed chunks.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/records.hpp"
#include "formats/byte_reader.hpp"
#include "support/temp_dir.hpp"

namespace quarn::testing {

// Every update a job hands its sink, plus an optional action run on each.
struct ProgressLog {
    std::vector<engine::ProgressUpdate> updates;
    std::function<void(const engine::ProgressUpdate&)> on_update;

    engine::ProgressSink sink() {
        return [this](engine::ProgressUpdate update) {
            updates.push_back(update);
            if (on_update) on_update(updates.back());
        };
    }
};

// Relative path -> file content, or "<dir>" for a folder; links show as "<link>", FIFOs
// and the like as "<other>".
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).generic_string();
        if (item.is_symlink())
            tree[name] = "<link>";
        else if (item.is_directory())
            tree[name] = "<dir>";
        else if (item.is_regular_file())
            tree[name] = read_file(item.path());
        else
            tree[name] = "<other>";
    }
    return tree;
}

// Overwrites bytes of an existing file in place (the same inode, as a writer that
// changes an archive under a reader would).
inline void patch_file(const std::filesystem::path& path, std::uint64_t offset,
                       std::string_view bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot patch " + path.string());
}

// A member reader that yields the given chunks one per read, then end of data.
class ChunkReader final : public formats::ByteReader {
public:
    explicit ChunkReader(std::vector<std::string> chunks)
        : m_chunks(chunks.begin(), chunks.end()) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (m_chunks.empty()) return 0;
        std::string& chunk = m_chunks.front();
        const std::size_t n = std::min(buffer.size(), chunk.size());
        std::copy_n(chunk.begin(), n, buffer.begin());
        chunk.erase(0, n);
        if (chunk.empty()) m_chunks.pop_front();
        return n;
    }

private:
    std::deque<std::string> m_chunks;
};

// A member reader that fails with `message` after yielding `before`.
class FailingReader final : public formats::ByteReader {
public:
    FailingReader(std::string before, std::string message)
        : m_before(std::move(before)), m_message(std::move(message)) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (m_before.empty()) return fail(m_message);
        const std::size_t n = std::min(buffer.size(), m_before.size());
        std::copy_n(m_before.begin(), n, buffer.begin());
        m_before.erase(0, n);
        return n;
    }

private:
    std::string m_before;
    std::string m_message;
};

}  // namespace quarn::testing

namespace quarn::engine {

// Readable failure messages for catalogue entries.
inline void PrintTo(const ArchiveEntry& entry, std::ostream* out) {
    *out << "{\"" << entry.name << "\", " << entry.size << ", " << entry.compressed_size << ", "
         << (entry.is_dir ? "dir" : "file") << (entry.encrypted ? ", encrypted" : "") << "}";
}

}  // namespace quarn::engine
