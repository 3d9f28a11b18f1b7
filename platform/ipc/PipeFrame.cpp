/*
 * Writes and reads the 16-byte pipe header, using little-endian words whatever the host byte
 * order.
 */
#include "platform/ipc/PipeFrame.h"

namespace lintara::ipc {
namespace {

void Put(unsigned char* p, uint32_t v) {
    // Byte i holds bits 8i to 8i+7. For example, 0x00000102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t Get(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

PipeHeader EncodePipeHeader(uint32_t bodyLength) {
    // Value-initialisation leaves the reserved bytes 4–7 and 12–15 zero.
    PipeHeader h{};
    Put(h.data(), kPipeMagic);
    Put(h.data() + 8, bodyLength);
    return h;
}

ParsedPipeHeader ParsePipeHeader(std::span<const unsigned char, kPipeHeaderSize> header) {
    // The length is not bounded here and comes back even when the magic is wrong.
    return {Get(header.data()) == kPipeMagic, Get(header.data() + 8)};
}

}  // namespace lintara::ipc
