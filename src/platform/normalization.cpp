/*
 * Normalizes UTF-8 text to NFC by way of UTF-16, the form this ICU normalizer works on. Both
 * conversions size their buffer for the worst case up front, so only the normalizing step between
 * them can need a second pass.
 */
#include "platform/normalization.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace quarn::platform {
namespace {

std::u16string to_utf16(std::string_view text) {
    // UTF-8 never decodes to more UTF-16 units than it has bytes (a 4-byte character becomes 2
    // units), so the byte count plus a terminator is enough.
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::string to_utf8(const std::u16string& text) {
    // One unit needs at most 3 bytes; a surrogate pair takes 4, under the 6 reserved for its two
    // units.
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(text.data()),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

}  // namespace

std::string to_nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    const std::u16string source = to_utf16(text);
    if (U_FAILURE(status)) return std::string(text);
    std::u16string out(source.size() * 3 + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset on each pass: ICU calls return at once if status already holds a failure, and
        // overflow counts as one.
        status = U_ZERO_ERROR;
        const int32_t length = unorm2_normalize(
            nfc, reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
            reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow, length is the full size needed, so the second pass fits.
            out.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        break;
    }
    return to_utf8(out);
}

}  // namespace quarn::platform
