// Draws Quarn's icon and makes the smaller sizes from it.
//
//   icon_tool draw OUT.png               the 512 × 512 artwork (run once; the result is
//                                        committed as assets/quarn-icon.png)
//   icon_tool resize IN.png SIZE OUT.png one square size for the desktop's icon theme
//   icon_tool ico IN.png OUT.ico         the Windows icon: every size Windows asks for,
//                                        each stored as PNG (Windows Vista and later)
//
// The artwork is the brand glyph (three accent bars of a 40-unit design square) on a
// dark rounded square, anti-aliased by 4 × 4 supersampling.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace {

// Renders an icon from geometry or rescales an existing image, with one mode chosen per run and no
// state shared between modes. Drawing tests sample points against rounded rectangles and hands the
// averaged RGBA pixels straight to the PNG encoder. The other two modes share one path: load the
// input, shrink it, encode it as PNG in memory, then write the finished bytes in one go. An empty
// byte vector is the failure signal along that path, and it becomes exit status 1.
struct Rect {
    double left, top, right, bottom, radius;
};

// Clamps the point to the rectangle shrunk by the radius on each side, then compares its distance
// from that inner point with the radius. For the tile in draw the inner range is 112 to 400: (20,
// 256) is 92 away and inside, while (20, 20) is 92 away on both axes, 16928 against 9216, and
// outside. The radius must not exceed half the shorter side, or std::clamp gets its bounds
// reversed.
bool inside(const Rect& r, double x, double y) {
    if (x < r.left || x > r.right || y < r.top || y > r.bottom) return false;
    const double cx = std::clamp(x, r.left + r.radius, r.right - r.radius);
    const double cy = std::clamp(y, r.top + r.radius, r.bottom - r.radius);
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= r.radius * r.radius;
}

int draw(const char* out) {
    constexpr int side = 512;
    constexpr int samples = 4;
    const Rect tile{16, 16, 496, 496, 96};
    // The glyph's 40-unit square scaled to 360 pixels, centred.
    constexpr double unit = 9.0;
    // (512 - 360) / 2 = 76, so the first bar runs from x = 103 to 409 and from y = 112 to 175.
    constexpr double origin = (side - 40 * unit) / 2;
    const Rect bars[] = {
        {origin + 3 * unit, origin + 4 * unit, origin + 37 * unit, origin + 11 * unit, 18},
        {origin + 7 * unit, origin + 16 * unit, origin + 33 * unit, origin + 23 * unit, 18},
        {origin + 11 * unit, origin + 28 * unit, origin + 29 * unit, origin + 35 * unit, 18},
    };
    const double panel[3] = {18, 22, 20};
    const double accent[3] = {188, 245, 130};

    std::vector<std::uint8_t> rgba(side * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double coverage = 0;
            double colour[3] = {0, 0, 0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // Samples sit at the centres of a 4 by 4 grid, at 0.125, 0.375, 0.625 and
                    // 0.875 of the pixel.
                    const double px = x + (sx + 0.5) / samples;
                    const double py = y + (sy + 0.5) / samples;
                    // Samples off the tile add neither coverage nor colour, so a bar could never
                    // show outside it.
                    if (!inside(tile, px, py)) continue;
                    coverage += 1;
                    const bool bar = std::any_of(std::begin(bars), std::end(bars),
                                                 [&](const Rect& b) { return inside(b, px, py); });
                    for (int c = 0; c < 3; ++c)
                        colour[c] += bar ? accent[c] : panel[c];
                }
            }
            std::uint8_t* p = &rgba[static_cast<std::size_t>((y * side + x) * 4)];
            // Colour is averaged over the covered samples only, because the alpha is not
            // premultiplied. An edge pixel with 4 of 16 samples on the panel keeps the full panel
            // colour and gets alpha 64; dividing by 16 would darken the rim.
            for (int c = 0; c < 3; ++c)
                p[c] =
                    static_cast<std::uint8_t>(coverage > 0 ? std::lround(colour[c] / coverage) : 0);
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * coverage / (samples * samples)));
        }
    }
    return stbi_write_png(out, side, side, 4, rgba.data(), side * 4) != 0 ? 0 : 1;
}

// The artwork scaled to one square size as PNG bytes; empty on failure.
std::vector<std::uint8_t> scaled_png(const char* in, int size) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(in, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", in);
        return {};
    }
    // Only shrinking is allowed, measured against the width. The pixels must be released on this
    // path too.
    if (size <= 0 || size > width) {
        stbi_image_free(pixels);
        std::fprintf(stderr, "bad size %d\n", size);
        return {};
    }
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(size * size * 4));
    // Strides of 0 mean tightly packed rows. Channel 3 is named as alpha and the flags leave it
    // non-premultiplied, which matches what draw writes.
    const int resized =
        stbir_resize_uint8_srgb(pixels, width, height, 0, scaled.data(), size, size, 0, 4, 3, 0);
    stbi_image_free(pixels);
    if (resized == 0) return {};
    std::vector<std::uint8_t> png;
    // The encoder passes its output to the callback, which appends it to png through the context
    // pointer.
    stbi_write_png_to_func(
        [](void* context, void* data, int length) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
            const auto* begin = static_cast<const std::uint8_t*>(data);
            bytes->insert(bytes->end(), begin, begin + length);
        },
        &png, size, size, 4, scaled.data(), size * 4);
    return png;
}

bool write_file(const char* out, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(out, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // catches errors from flushing buffered data.
    return std::fclose(file) == 0 && written;
}

int resize(const char* in, const char* size_text, const char* out) {
    // Text that is not a number becomes 0 here, which scaled_png rejects as a bad size.
    const std::vector<std::uint8_t> png = scaled_png(in, std::atoi(size_text));
    return !png.empty() && write_file(out, png) ? 0 : 1;
}

// ICONDIR, one ICONDIRENTRY per size, then the PNG images (all little-endian).
int ico(const char* in, const char* out) {
    constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    constexpr std::size_t count = std::size(sizes);
    std::vector<std::uint8_t> file;
    const auto put16 = [&](unsigned v) {
        file.push_back(static_cast<std::uint8_t>(v));
        file.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::size_t v) {
        put16(static_cast<unsigned>(v & 0xFFFF));
        put16(static_cast<unsigned>(v >> 16));
    };
    put16(0);
    put16(1);  // an icon
    put16(count);
    // All images are encoded before the directory is written, since each entry needs the byte
    // lengths. The largest size also means the input must be at least 256 pixels wide.
    std::vector<std::vector<std::uint8_t>> images;
    for (const int size : sizes) {
        images.push_back(scaled_png(in, size));
        if (images.back().empty()) return 1;
    }
    // The first image follows the header and seven entries, at 6 + 16 * 7 = 118; each later one
    // starts where the previous ends, so the images must be appended in the same order.
    std::size_t offset = 6 + 16 * count;
    for (std::size_t i = 0; i < count; ++i) {
        file.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0: 256
        file.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
        file.push_back(0);  // no palette
        file.push_back(0);
        put16(1);   // planes
        put16(32);  // bits per pixel
        put32(images[i].size());
        put32(offset);
        offset += images[i].size();
    }
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());
    return write_file(out, file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "draw" && argc == 3) return draw(argv[2]);
    if (mode == "resize" && argc == 5) return resize(argv[2], argv[3], argv[4]);
    if (mode == "ico" && argc == 4) return ico(argv[2], argv[3]);
    std::fprintf(stderr, "usage: icon_tool draw OUT.png | resize IN.png SIZE OUT.png | ico IN.png OUT.ico\n");
    return 2;
}
