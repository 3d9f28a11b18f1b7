#pragma once
// The listening end of a named pipe: a Unix stream socket in the runtime folder (mode 0600 in
// a 0700 folder) that serves one writer at a time. Writers of another user are refused by
// their socket credentials even where the file modes would let them in.
//
// Wake() may be called from any thread; it is sticky, so every later wait or read returns at
// once. The owner uses it to stop the serving thread.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/posix/UniqueFd.h"

namespace lintara::ipc {

class PipeServer {
public:
    enum class WaitResult { kConnected, kRefusedPeer, kWoken, kFailed };
    enum class ReadResult { kOk, kIdle, kClosed, kWoken, kFailed };

    // Binds the socket. A socket file left by a server that is gone is replaced; a live
    // server's is not (errno EADDRINUSE). Null with errno set on failure.
    static std::unique_ptr<PipeServer> Create(std::string_view name);
    ~PipeServer();  // closes and removes the socket file when it is still ours

    // Blocks until a writer connects (kConnected), a writer of another user was turned away
    // (kRefusedPeer, its uid in RefusedUid()), Wake() was called, or the socket failed.
    WaitResult WaitForWriter();

    // Reads exactly size bytes from the connected writer. Progress resets the idle clock;
    // kIdle after idleLimit without a byte, kClosed when the writer hung up first.
    // onProgress, when given, is told every chunk's size.
    ReadResult ReadExact(void* buffer, size_t size, std::chrono::milliseconds idleLimit,
                         void (*onProgress)(size_t) = nullptr);

    void Disconnect();  // drops the current writer
    void Wake();
    bool Woken() const;
    uid_t RefusedUid() const { return refusedUid_; }

private:
    PipeServer() = default;

    posix::UniqueFd owner_;  // locked for the server's life: the socket file is ours
    posix::UniqueFd listen_;
    posix::UniqueFd conn_;
    posix::UniqueFd wake_;  // an eventfd that never gets reset
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uid_t refusedUid_ = 0;
};

}  // namespace lintara::ipc
