#include "formats/compressor.hpp"

// next_in as a pointer to const input.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>

namespace quarn::formats {
namespace {

class StoreCompressor final : public Compressor {
public:
    Status write(std::span<const std::uint8_t> data, ByteSink& out) override {
        return out.write(data);
    }
    Status finish(ByteSink&) override { return {}; }
};

class ZlibDeflateCompressor final : public Compressor {
public:
    ZlibDeflateCompressor() = default;
    ~ZlibDeflateCompressor() override {
        if (m_ready) ::deflateEnd(&m_stream);
    }
    ZlibDeflateCompressor(const ZlibDeflateCompressor&) = delete;
    ZlibDeflateCompressor& operator=(const ZlibDeflateCompressor&) = delete;

    Status start(int level) {
        // Window bits -15: raw DEFLATE with a 32 KiB window, as ZIP members carry it;
        // memory level 8 is zlib's default, so level 6 here equals `zip -6` and gzip -6.
        if (::deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail("Cannot start the DEFLATE encoder");
        m_ready = true;
        return {};
    }

    Status write(std::span<const std::uint8_t> data, ByteSink& out) override {
        while (!data.empty()) {
            // zlib counts input in 32-bit fields.
            const std::size_t n = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
            m_stream.next_in = data.data();
            m_stream.avail_in = static_cast<uInt>(n);
            TRY(run(Z_NO_FLUSH, out));
            data = data.subspan(n);
        }
        return {};
    }

    Status finish(ByteSink& out) override { return run(Z_FINISH, out); }

private:
    // Drives deflate until the input is used up (or, finishing, until the stream ends),
    // passing each full output block on to the sink.
    Status run(int flush, ByteSink& out) {
        for (;;) {
            m_stream.next_out = m_output.data();
            m_stream.avail_out = static_cast<uInt>(m_output.size());
            const int status = ::deflate(&m_stream, flush);
            if (status == Z_STREAM_ERROR) return fail("DEFLATE encoder failed");
            const std::size_t produced = m_output.size() - m_stream.avail_out;
            if (produced > 0) TRY(out.write({m_output.data(), produced}));
            if (flush == Z_FINISH) {
                if (status == Z_STREAM_END) return {};
            } else if (m_stream.avail_in == 0 && m_stream.avail_out != 0) {
                return {};
            }
        }
    }

    z_stream m_stream{};
    bool m_ready = false;
    std::array<std::uint8_t, 64 * 1024> m_output{};
};

}  // namespace

std::unique_ptr<Compressor> make_store_compressor() {
    return std::make_unique<StoreCompressor>();
}

Result<std::unique_ptr<Compressor>> make_deflate_compressor(int level) {
    if (level < 0 || level > 9) return fail("DEFLATE level must be between 0 and 9");
    auto compressor = std::make_unique<ZlibDeflateCompressor>();
    TRY(compressor->start(level));
    return std::unique_ptr<Compressor>(std::move(compressor));
}

}  // namespace quarn::formats
