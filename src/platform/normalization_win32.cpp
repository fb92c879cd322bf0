// NFC through Windows' NormalizeString.
#include "platform/normalization.hpp"
#include "platform/win32.hpp"

namespace quarn::platform {

std::string to_nfc(std::string_view text) {
    const std::wstring source = win32::to_wide(text);
    if (source.empty()) return std::string(text);
    // The first call estimates the length; a second call with the size it asks for
    // covers the rare estimate that was too small.
    int estimate = ::NormalizeString(NormalizationC, source.c_str(),
                                     static_cast<int>(source.size()), nullptr, 0);
    for (int attempt = 0; attempt < 4 && estimate > 0; ++attempt) {
        std::wstring out(static_cast<std::size_t>(estimate), L'\0');
        const int length = ::NormalizeString(NormalizationC, source.c_str(),
                                             static_cast<int>(source.size()), out.data(), estimate);
        if (length > 0) {
            out.resize(static_cast<std::size_t>(length));
            return win32::to_utf8(out);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        estimate = -length;
    }
    // Text the normalizer refuses (it is valid UTF-8, so this does not happen) stays as
    // it is rather than being lost.
    return std::string(text);
}

}  // namespace quarn::platform
