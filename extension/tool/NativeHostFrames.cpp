#include "extension/tool/NativeHostFrames.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lintara::nubo {
namespace {

// Fills buffer completely: the number of bytes read, which is short only at the end of input;
// -1 on a read error.
ssize_t ReadFull(const ByteReader& read, char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(buffer + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

FrameStatus ReadFrame(const ByteReader& read, uint32_t limit, std::string* body, uint32_t* announced) {
    body->clear();
    char header[sizeof(uint32_t)];
    const ssize_t n = ReadFull(read, header, sizeof header);
    if (n < 0) return FrameStatus::kReadError;
    if (n == 0) return FrameStatus::kEnd;
    if (static_cast<size_t>(n) < sizeof header) return FrameStatus::kTruncated;
    uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);  // the machine's own byte order
    if (announced) *announced = length;
    if (length > limit) return FrameStatus::kTooLarge;
    // The body grows as it arrives: a length announced by a stream that then ends costs no
    // allocation of that size.
    constexpr size_t kChunk = 64 * 1024;
    while (body->size() < length) {
        const size_t have = body->size();
        const size_t want = std::min<size_t>(kChunk, length - have);
        body->resize(have + want);
        const ssize_t m = ReadFull(read, body->data() + have, want);
        if (m < 0) return FrameStatus::kReadError;
        if (static_cast<size_t>(m) < want) {
            body->resize(have + static_cast<size_t>(m));
            return FrameStatus::kTruncated;
        }
    }
    return FrameStatus::kFrame;
}

bool WriteFrame(const ByteWriter& write, std::string_view body) {
    if (body.size() > kMaxAnswerBytes) return false;
    const uint32_t length = static_cast<uint32_t>(body.size());
    // One write for header and body, so a reader never sees a header without its body.
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(body);
    return write(frame.data(), frame.size());
}

ByteReader FdReader(int fd) {
    return [fd](void* buffer, size_t size) -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
}

ByteWriter FdWriter(int fd) {
    return [fd](const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
}

}  // namespace lintara::nubo
