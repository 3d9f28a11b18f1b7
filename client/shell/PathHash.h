#pragma once
// The path hash: the 64-bit key under which a session keeps a watch, computed over the bytes of
// the watch's path packet exactly as the extension enciphered it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lintara::shell {

// High word: the 131-multiplier hash; low word: the alternating shift-and-xor hash; each
// masked to 31 bits. Bytes count as signed. A length of 0 means "up to the first zero byte".
uint64_t PathHash(const char* bytes, size_t length);
inline uint64_t PathHash(std::string_view bytes) { return PathHash(bytes.data(), bytes.size()); }

}  // namespace lintara::shell
