/*
 * Small, stateless helpers for formatting, parsing numbers, escaping and measuring text. Each
 * takes a view and returns a fresh string or value. The two UTF-8 width functions share the rules
 * in the anonymous namespace, so measuring a text and cutting it count it the same way.
 */
#include "common/text/TextUtil.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

namespace lintara::text {

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // vsnprintf uses up the va_list it is given, so the size is measured with a copy and args
    // stays whole for the real write.
    int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // A zero or negative count, as from an encoding error, gives an empty string. Otherwise the
    // buffer is one byte larger for the terminator vsnprintf writes, then trimmed.
    if (needed > 0) {
        out.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return out;
}

long long AtoiPrefix(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Reading stops once another digit could overflow, and the digits read so far are the
        // result: twenty nines give eighteen nines, because after eighteen the value already
        // exceeds the bound of 922337203685477579.
        if (value > (INT64_MAX - 9) / 10) break;  // saturate instead of overflowing
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

std::optional<long long> ParseInt(std::string_view s) {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts a leading minus but no plus sign or blanks; trailing characters and
    // out-of-range values fail as well.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::optional<uint64_t> ParseUint64(std::string_view s) {
    uint64_t v = 0;
    // For an unsigned type from_chars accepts no minus sign, so "-1" fails.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

bool IsAllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string EscapeControl(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        // Each nibble picks a hex digit: byte 0x1B becomes "\x1B" and a line feed becomes "\x0A".
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) {
        // towlower covers the BMP letters that case-fold; surrogate halves pass through.
        if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(c));
    }
    return out;
}

std::string HtmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {
// A byte that continues a UTF-8 sequence rather than starting a character.
bool ContinuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// Every lead byte from 0x80 up counts two, however long its sequence: "a€" is four bytes but has
// width 3.
size_t CharacterWidth(char lead) { return static_cast<unsigned char>(lead) < 0x80 ? 1 : 2; }
}  // namespace

size_t CodePageWidth(std::string_view utf8) {
    size_t width = 0;
    for (char c : utf8)
        if (!ContinuesCharacter(c)) width += CharacterWidth(c);
    return width;
}

// The text is cut before the lead byte of the first character that would overrun, so the cut
// always falls at a character start. For "ab中" with maxWidth 3, the 中 takes the width to 4, so
// "ab" is returned; maxWidth 0 gives an empty result.
std::string_view CutToCodePageWidth(std::string_view utf8, size_t maxWidth) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (ContinuesCharacter(utf8[i])) continue;
        width += CharacterWidth(utf8[i]);
        if (width > maxWidth) return utf8.substr(0, i);
    }
    return utf8;
}

}  // namespace lintara::text
