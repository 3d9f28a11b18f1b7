#pragma once
// The writing end of a named pipe.

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "common/posix/UniqueFd.h"

namespace lintara::ipc {

// Waits until the pipe's socket exists, polling every 100 ms, at most timeout. It does not
// connect: a probing connection would occupy the server's single slot.
bool WaitForPipe(std::string_view name, std::chrono::milliseconds timeout);

class PipeConnection {
public:
    // Connects; null with errno set when there is no server (ENOENT, ECONNREFUSED), the
    // server's queue stayed full for connectLimit (EAGAIN) or the server is not this user's
    // (EPERM).
    static std::unique_ptr<PipeConnection> Open(std::string_view name,
                                                std::chrono::milliseconds connectLimit = std::chrono::seconds(5));

    // Writes all bytes. Fails (errno set) when the reader hangs up or takes nothing for idleLimit.
    bool WriteAll(std::span<const unsigned char> bytes, std::chrono::milliseconds idleLimit);
    bool WriteAll(std::string_view bytes, std::chrono::milliseconds idleLimit) {
        return WriteAll({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                        idleLimit);
    }

    // After WriteAll: whether the reader took every byte. A reader that goes without them
    // (a server that ends while this writer still waits in its queue, or one that closes with
    // bytes unread) resets the connection: kDropped, errno ECONNRESET. kUnknown when the
    // reader neither took them nor went within limit.
    enum class Delivery { kTaken, kDropped, kUnknown };
    Delivery WaitUntilRead(std::chrono::milliseconds limit);

private:
    explicit PipeConnection(posix::UniqueFd fd) : fd_(std::move(fd)) {}
    posix::UniqueFd fd_;
};

}  // namespace lintara::ipc
