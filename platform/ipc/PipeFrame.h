#pragma once
// The frame of one pipe message: a 16-byte header (magic, 0, body length, 0; 32-bit
// little-endian) followed by the body.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace lintara::ipc {

inline constexpr uint32_t kPipeMagic = 0x4B574152;  // bytes 52 41 57 4B
inline constexpr size_t kPipeHeaderSize = 16;
// A watch message is a few kilobytes; a larger length comes from a broken or hostile writer
// and is refused before anything is allocated for it.
inline constexpr uint32_t kMaxPipeBody = 16u << 20;

using PipeHeader = std::array<unsigned char, kPipeHeaderSize>;

PipeHeader EncodePipeHeader(uint32_t bodyLength);

struct ParsedPipeHeader {
    bool magicOk = false;
    uint32_t bodyLength = 0;
};
// Reads the magic and the body length; the two reserved words are not looked at.
ParsedPipeHeader ParsePipeHeader(std::span<const unsigned char, kPipeHeaderSize> header);

}  // namespace lintara::ipc
