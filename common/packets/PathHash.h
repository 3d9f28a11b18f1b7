#pragma once
// The path hash: the 64-bit key of a watch, computed over the bytes of its path packet exactly
// as the extension enciphered it. The client files its watches under it and the service
// answers a login with it, so both sides must take it the same way.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lintara {

// High word: the 131-multiplier hash; low word: the alternating shift-and-xor hash; each
// masked to 31 bits. Bytes count as signed 8-bit values.
uint64_t PathHash(std::string_view bytes);

// As above over a raw buffer; a length of 0 means "up to the first zero byte".
uint64_t PathHash(const char* bytes, size_t length);

}  // namespace lintara
