// Small files read and encoded on worker threads ahead of the ZIP writer. The writer
// works through the records in order; for a small file it takes the member encoded
// here (or the error of reading it) instead of compressing it on its own thread, so a
// tree of many small files keeps every core busy. Larger files are left to the writer,
// whose encoder cuts them into blocks for all cores. The encoders give exactly the
// bytes the writer would, so the archive is the same for any number of threads.
// Bounded: at most a few hundred members and 8 MiB of data ahead of the writer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/creation.hpp"
#include "formats/zip_writer.hpp"

namespace quarn::engine {

struct AheadLimits {
    std::size_t members = 512;
    std::uint64_t bytes = 8 * 1048576;
};

class EncodeAhead {
public:
    // Starts `threads` encoders (0: none, the writer does everything) for the file
    // records of `records` with `options`; the records must outlive this object.
    EncodeAhead(const std::vector<SourceRecord>& records, const formats::ZipEntryOptions& options,
                unsigned threads, const CancelFlag& cancel, AheadLimits limits = {});
    // Stops the encoders (what they hold is dropped).
    ~EncodeAhead();
    EncodeAhead(const EncodeAhead&) = delete;
    EncodeAhead& operator=(const EncodeAhead&) = delete;

    // The member of record `index`, encoded, or the error of reading it (a file that is
    // no longer the one collected, or no longer as long, is an error); none when the
    // writer must read and encode it itself (a folder, a large file, or after a stop).
    // Called in record order.
    std::optional<Result<formats::EncodedMember>> take(std::size_t index);

private:
    struct Slot {
        std::size_t index = 0;
        bool done = false;
        std::optional<Result<formats::EncodedMember>> result;
    };

    bool small(std::size_t index) const;
    void run(formats::MemberEncoder encoder);
    std::optional<Result<formats::EncodedMember>> encode(formats::MemberEncoder& encoder,
                                                         std::vector<std::uint8_t>& buffer,
                                                         const SourceRecord& record);

    const std::vector<SourceRecord>& m_records;
    const CancelFlag& m_cancel;
    const AheadLimits m_limits;
    std::size_t m_limit = 0;  // files shorter than this are encoded ahead
    std::mutex m_mutex;
    std::condition_variable m_room;  // the writer took a member, or a stop
    std::condition_variable m_done;  // a member was encoded
    std::size_t m_next = 0;          // the next record an encoder looks at
    std::deque<Slot> m_slots;        // claimed and not yet taken, in record order
    std::uint64_t m_bytes = 0;       // data of the claimed files
    bool m_stopping = false;
    unsigned m_running = 0;
    unsigned m_idle = 0;                     // encoders waiting for room
    std::size_t m_awaited = SIZE_MAX;        // the record the writer waits for
    std::vector<std::thread> m_threads;
};

}  // namespace quarn::engine
