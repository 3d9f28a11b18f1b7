/*
 * Converts text between UTF-8 and UTF-16 and between UTF-16 and explicit little-endian byte pairs.
 * Broken UTF-8 and unpaired surrogates come out as U+FFFD, so these conversions never fail. The
 * UTF-16 HtmlEscape converts to UTF-8, escapes there and converts back.
 */
#include "common/text/Utf.h"

#include <utf8.h>

#include <iterator>

#include "common/text/TextUtil.h"

namespace lintara::text {

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit, so this reserve is always enough.
    out.reserve(utf8.size());
    // Nearly all text is valid: only broken input pays for the mended copy.
    if (utf8::is_valid(utf8.begin(), utf8.end())) {
        utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(out));
        return out;
    }
    std::string valid;
    // The mended copy is rebuilt with U+FFFD in place of each bad sequence before the normal
    // conversion runs on it.
    utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid));
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Combines a high/low pair into one code point; for example D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. The low unit is then skipped.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        utf8::append(cp, std::back_inserter(out));
    }
    return out;
}

std::string Utf16ToLeBytes(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 2);
    for (char16_t c : utf16) {
        // Low byte first: the unit 0x00E9 becomes the bytes E9 00.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

std::u16string LeBytesToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // A trailing odd byte has no partner and is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto lo = static_cast<unsigned char>(bytes[i]);
        auto hi = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::u16string HtmlEscape(std::u16string_view text) { return Utf8ToUtf16(HtmlEscape(Utf16ToUtf8(text))); }

}  // namespace lintara::text
