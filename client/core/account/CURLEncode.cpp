/*
 * Percent-encodes text byte by byte: the UTF-16 overload converts to UTF-8 and delegates, and
 * KeptAsIs decides whether each byte is copied.
 */
#include "client/core/account/CURLEncode.h"

#include "common/text/Utf.h"

namespace lintara::account {

namespace {
constexpr std::string_view kAlwaysEncoded = "\"<>%\\^[]`+$,@:;/!#?=&";
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

bool CURLEncode::KeptAsIs(unsigned char byte) {
    return byte >= 0x21 && byte <= 0x7A && kAlwaysEncoded.find(static_cast<char>(byte)) == std::string_view::npos;
}

std::string CURLEncode::Encode(std::string_view utf8) {
    std::string out;
    // Three output characters per input byte is the most, so one reservation covers every input.
    out.reserve(utf8.size() * 3);
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (KeptAsIs(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High nibble then low, e.g. byte 0xE4 gives "%E4".
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    return out;
}

std::string CURLEncode::Encode(std::u16string_view text) { return Encode(text::Utf16ToUtf8(text)); }

}  // namespace lintara::account
