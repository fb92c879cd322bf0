// Draws Quarn's icon and makes the smaller sizes from it.
//
//   icon_tool draw OUT.png               the 512 × 512 artwork (run once; the result is
//                                        committed as assets/quarn-icon.png)
//   icon_tool resize IN.png SIZE OUT.png one square size for the desktop's icon theme
//
// The artwork is the brand glyph (three accent bars of a 40-unit design square) on a
// dark rounded square, anti-aliased by 4 × 4 supersampling.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace {

struct Rect {
    double left, top, right, bottom, radius;
};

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
                    const double px = x + (sx + 0.5) / samples;
                    const double py = y + (sy + 0.5) / samples;
                    if (!inside(tile, px, py)) continue;
                    coverage += 1;
                    const bool bar = std::any_of(std::begin(bars), std::end(bars),
                                                 [&](const Rect& b) { return inside(b, px, py); });
                    for (int c = 0; c < 3; ++c)
                        colour[c] += bar ? accent[c] : panel[c];
                }
            }
            std::uint8_t* p = &rgba[static_cast<std::size_t>((y * side + x) * 4)];
            for (int c = 0; c < 3; ++c)
                p[c] =
                    static_cast<std::uint8_t>(coverage > 0 ? std::lround(colour[c] / coverage) : 0);
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * coverage / (samples * samples)));
        }
    }
    return stbi_write_png(out, side, side, 4, rgba.data(), side * 4) != 0 ? 0 : 1;
}

int resize(const char* in, const char* size_text, const char* out) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(in, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", in);
        return 1;
    }
    const int size = std::atoi(size_text);
    if (size <= 0 || size > width) {
        stbi_image_free(pixels);
        std::fprintf(stderr, "bad size %s\n", size_text);
        return 1;
    }
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(size * size * 4));
    const int resized =
        stbir_resize_uint8_srgb(pixels, width, height, 0, scaled.data(), size, size, 0, 4, 3, 0);
    stbi_image_free(pixels);
    if (resized == 0) return 1;
    return stbi_write_png(out, size, size, 4, scaled.data(), size * 4) != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "draw" && argc == 3) return draw(argv[2]);
    if (mode == "resize" && argc == 5) return resize(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: icon_tool draw OUT.png | resize IN.png SIZE OUT.png\n");
    return 2;
}
