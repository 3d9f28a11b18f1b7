#pragma once
// Small text helpers shared by both deliverables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::text {

// printf-style formatting into a std::string (the system's texts are written with
// "%d", "%s" and friends, and keeping those forms keeps the output byte-exact).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Leading decimal digits as atoi reads them: optional blanks and sign, then digits;
// no digits give 0. Never reads past the view.
long long AtoiPrefix(std::string_view s);

// Strict parsers: the whole text must be the number.
std::optional<long long> ParseInt(std::string_view s);
std::optional<uint64_t> ParseUint64(std::string_view s);

// True for a non-empty text of ASCII decimal digits only: the one form in which an id
// that came from outside may name a folder.
bool IsAllDigits(std::string_view s);

std::string AsciiLower(std::string_view s);

// Control bytes (below 0x20, and 0x7F) written as "\xNN", so text that came from outside
// cannot start a forged line in a log.
std::string EscapeControl(std::string_view s);
std::u16string Lower(std::u16string_view s);

// Text for HTML, in content and in attribute values: "&", "<", ">", '"' and "'" as entities.
std::string HtmlEscape(std::string_view s);

// The length of a UTF-8 text as the account rules count it, in the bytes of the 8-bit Chinese
// code page they were written for: an ASCII character is one byte there, any other character
// two (bytes that only continue a character count nothing).
size_t CodePageWidth(std::string_view utf8);
// The longest start of a UTF-8 text whose CodePageWidth is at most maxWidth; never ends inside
// a character.
std::string_view CutToCodePageWidth(std::string_view utf8, size_t maxWidth);

}  // namespace lintara::text
