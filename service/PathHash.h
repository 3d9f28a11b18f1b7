#pragma once
// The 64-bit key by which the client files a watch: computed over the enciphered path packet
// exactly as the client does, so the watch list of a login answer matches the client's table.

#include <cstdint>
#include <string_view>

namespace lintara::service {

// High word: the 131-multiplier hash; low word: the alternating shift-and-xor hash; each
// masked to 31 bits; bytes taken as signed 8-bit values.
uint64_t PathHash(std::string_view bytes);

}  // namespace lintara::service
