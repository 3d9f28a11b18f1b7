#pragma once
// The share pages' URL encoding: the text as UTF-8, byte by byte. A byte between 0x21 and 0x7A
// stays as it is unless it is one of the 21 characters " < > % \ ^ [ ] ` + $ , @ : ; / ! # ? = &;
// every other byte (blanks, control bytes, 0x7B and above, each byte of a multi-byte character,
// and those 21) becomes "%" and two uppercase hexadecimal digits.

#include <string>
#include <string_view>

namespace lintara::account {

class CURLEncode {
public:
    static std::string Encode(std::string_view utf8);
    static std::string Encode(std::u16string_view text);
    static bool KeptAsIs(unsigned char byte);
};

}  // namespace lintara::account
