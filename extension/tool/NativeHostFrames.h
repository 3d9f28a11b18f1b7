#pragma once
// The frames of the browsers' native messaging: a 32-bit length in the machine's own byte
// order, then that many bytes of UTF-8 JSON, in both directions. The browser never sends more
// than its own limit and refuses more than 1 MiB from the host; a frame that announces more
// than the reader accepts cannot be skipped safely (the stream holds no markers to find the
// next frame by), so the reader reports it and the host ends.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lintara::nubo {

// Towards the browser: the browsers close the port on a larger message.
inline constexpr uint32_t kMaxAnswerBytes = 1024 * 1024;
// From the browser: Chromium's own limit for messages to a host.
inline constexpr uint32_t kMaxRequestBytes = 64 * 1024 * 1024;

// Reads up to `size` bytes as read(2) does: the count, 0 at the end of input, -1 on error.
using ByteReader = std::function<ssize_t(void* buffer, size_t size)>;
// Writes all bytes or fails.
using ByteWriter = std::function<bool(const void* data, size_t size)>;

enum class FrameStatus {
    kFrame,      // a whole frame was read
    kEnd,        // the input ended between frames: the browser closed the port
    kTruncated,  // the input ended inside a frame
    kTooLarge,   // the frame announces more than the limit; nothing of its body was read
    kReadError,
};

// Reads one frame's body into *body. *announced gets the length the header gave (when one
// was read in full).
FrameStatus ReadFrame(const ByteReader& read, uint32_t limit, std::string* body, uint32_t* announced = nullptr);

// Writes one frame; false when the body is over kMaxAnswerBytes or the write failed.
bool WriteFrame(const ByteWriter& write, std::string_view body);

// The reader and writer over file descriptors (standard input and output in the host).
ByteReader FdReader(int fd);
ByteWriter FdWriter(int fd);

}  // namespace lintara::nubo
