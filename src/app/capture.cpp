/*
 * Writes a captured RGBA image to a PNG or BMP file, with the format chosen by the file name. The
 * encoder hands its output to a callback, which gathers it in a block buffer in front of the file.
 * The callback cannot report failure to the encoder, so a write error is remembered and surfaces
 * only when the writer is finished.
 */
#include "app/capture.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <filesystem>
#include <span>
#include <string>

#include <stb_image_write.h>

#include "platform/file.hpp"

namespace quarn::app {
namespace {

// Collects the encoder's many small writes into 8 KiB blocks; the first error stops
// all later writes and is reported at the end.
class BufferedFileWriter {
public:
    explicit BufferedFileWriter(platform::File file) : m_file(std::move(file)) {}

    void write(const std::uint8_t* data, std::size_t size) {
        // With an empty buffer, 10,000 bytes fill and flush one block of 8,192 and leave 1,808
        // waiting.
        while (size > 0 && m_status) {
            const std::size_t room = m_buffer.size() - m_used;
            const std::size_t n = std::min(room, size);
            std::copy_n(data, n, m_buffer.begin() + static_cast<std::ptrdiff_t>(m_used));
            m_used += n;
            data += n;
            size -= n;
            // Flushing as soon as the buffer is full means room is never 0 at the top of the loop,
            // where it would make no progress.
            if (m_used == m_buffer.size()) flush_buffer();
        }
    }

    // Must be called after the last write, as nothing else writes out a partly filled block.
    Status finish() {
        if (m_status) flush_buffer();
        return m_status;
    }

    static void sink(void* context, void* data, int size) {
        // A negative size would turn into a huge one in the cast below.
        if (size <= 0) return;
        static_cast<BufferedFileWriter*>(context)->write(static_cast<const std::uint8_t*>(data),
                                                         static_cast<std::size_t>(size));
    }

private:
    void flush_buffer() {
        if (m_used == 0) return;
        m_status = m_file.write(std::span<const std::uint8_t>(m_buffer.data(), m_used));
        m_used = 0;
    }

    platform::File m_file;
    std::array<std::uint8_t, 8192> m_buffer{};
    std::size_t m_used = 0;
    Status m_status;
};

}  // namespace

std::optional<ImageFormat> capture_format(std::string_view path) {
    // A name that is just ".png" counts as having no extension and is refused.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (extension == ".png") return ImageFormat::Png;
    if (extension == ".bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

Status write_capture(std::string_view path, const CapturedImage& image) {
    const std::optional<ImageFormat> format = capture_format(path);
    if (!format) return fail("The capture needs a .png or .bmp file name");
    // Widened first, since 65,536 by 65,536 would wrap to 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    // The width limit keeps the row stride, width * 4, within an int; with the height limit it
    // also keeps pixels * 4 below 2^62.
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 ||
        image.height > INT_MAX || image.rgba.size() != pixels * 4)
        return fail("The captured image is empty or incomplete");

    // Opened only after the checks, because opening truncates a file that already exists.
    BufferedFileWriter writer(TRY(platform::File::create_or_truncate(std::string(path))));
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    const int encoded = *format == ImageFormat::Png
                            ? stbi_write_png_to_func(&BufferedFileWriter::sink, &writer, width,
                                                     height, 4, image.rgba.data(), width * 4)
                            : stbi_write_bmp_to_func(&BufferedFileWriter::sink, &writer, width,
                                                     height, 4, image.rgba.data());
    // Comes before the encoder's result is looked at, so a file error is reported as itself.
    TRY(writer.finish());
    if (encoded == 0) return fail("The capture could not be encoded");
    return {};
}

}  // namespace quarn::app
