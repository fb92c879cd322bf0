// Fuzz target for the ZIP reader: open the input as a ZIP, list it, and read every
// member to its end with both codec backends. When both backends accept a member they
// must agree on its bytes; a disagreement or any sanitizer report is a finding.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "formats/crc32.hpp"
#include "formats/zip_reader.hpp"
#include "platform/file.hpp"

namespace {

using quarn::formats::CodecBackend;

// Output read per member; enough to reach the end of any member a 4 KB input can
// describe honestly, while a bomb stops early.
constexpr std::uint64_t kMaxMemberOutput = 8 << 20;

struct Outcome {
    bool ok = false;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

Outcome read_member(const quarn::formats::ZipReader& zip, std::size_t index, CodecBackend backend) {
    Outcome outcome;
    auto member = zip.open_member(index, backend);
    if (!member) return outcome;
    static std::vector<std::uint8_t> buffer(64 * 1024);
    while (outcome.length < kMaxMemberOutput) {
        auto n = (*member)->read(buffer);
        if (!n) return outcome;
        if (*n == 0) {
            outcome.ok = true;
            return outcome;
        }
        outcome.crc = quarn::formats::crc32_update(outcome.crc, std::span(buffer).first(*n));
        outcome.length += *n;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quarn::platform::File file = [] {
        auto created = quarn::platform::File::create_anonymous();
        if (!created) std::abort();
        return std::move(*created);
    }();
    if (!file.set_length(0) || !file.write_at(0, {data, size})) std::abort();
    auto handle = file.duplicate();
    if (!handle) std::abort();
    auto zip = quarn::formats::ZipReader::open(std::move(*handle));
    if (!zip) return 0;
    for (std::size_t i = 0; i < zip->members().size(); ++i) {
        const auto& m = zip->members()[i];
        if (zip->find(m.name) > i) std::abort();  // find() returns the first match
        const Outcome isal = read_member(*zip, i, CodecBackend::IsaL);
        const Outcome zlib = read_member(*zip, i, CodecBackend::Zlib);
        if (isal.ok && zlib.ok && (isal.length != zlib.length || isal.crc != zlib.crc))
            std::abort();
        // A member that reads to its end has exactly the size and CRC-32 it declares.
        if (isal.ok && (isal.length != m.size || isal.crc != m.crc32)) std::abort();
    }
    return 0;
}
