// A captured window image as the window tests read it: RGB pixels from a PNG.
#pragma once

#include <filesystem>
#include <memory>

#include <stb_image.h>

namespace quarn::gui_test {

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class Image {
public:
    explicit Image(const std::filesystem::path& path) {
        int channels = 0;
        // Asking for 4 channels fixes the layout at four bytes a pixel whatever the PNG stores. A
        // failed load gives null, which loaded() reports.
        m_pixels.reset(stbi_load(path.c_str(), &m_width, &m_height, &channels, 4));
    }
    bool loaded() const { return m_pixels != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Needs a loaded image and coordinates inside it.
    Rgb at(int x, int y) const {
        // Rows follow each other without padding: at width 100, pixel (3, 2) starts at byte (2 *
        // 100 + 3) * 4 = 812.
        const auto offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) +
                             static_cast<std::size_t>(x)) *
                            4;
        const unsigned char* p = m_pixels.get() + offset;
        return {p[0], p[1], p[2]};
    }
    // Counts exact matches only; alpha plays no part.
    int count(Rgb colour) const {
        int n = 0;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                n += at(x, y) == colour ? 1 : 0;
        return n;
    }

private:
    // stb_image allocates the buffer, so its own function must release it.
    struct Free {
        void operator()(unsigned char* p) const { stbi_image_free(p); }
    };
    std::unique_ptr<unsigned char, Free> m_pixels;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace quarn::gui_test
