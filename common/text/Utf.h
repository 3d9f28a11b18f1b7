#pragma once
// Conversions between the encodings the system meets: UTF-8 on the wire, in packets and
// in the history database; UTF-16 inside the user interface and for the pipe's watch name.

#include <string>
#include <string_view>

namespace lintara::text {

// Invalid input never throws: malformed UTF-8 sequences become U+FFFD and unpaired
// surrogates are replaced the same way, so outside bytes can always be shown.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The pipe carries a name as UTF-16 little-endian bytes; these helpers keep the byte order
// explicit instead of relying on the host's.
std::string Utf16ToLeBytes(std::u16string_view utf16);
std::u16string LeBytesToUtf16(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);

// HtmlEscape (TextUtil.h) for the user interface's UTF-16 texts.
std::u16string HtmlEscape(std::u16string_view text);

}  // namespace lintara::text
