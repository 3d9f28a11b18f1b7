/*
 * Takes and probes named cross-process locks on "<name>.lock" files in the runtime folder. Acquire
 * places an exclusive flock on the file and keeps the descriptor inside the returned object, so
 * the lock lasts as long as that object. IsHeld only checks whether the lock can be taken and
 * never keeps it.
 */
#include "platform/ipc/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/ipc/RuntimePath.h"

namespace lintara::ipc {

NamedMutex::Result NamedMutex::Acquire(std::string_view name, std::unique_ptr<NamedMutex>* out) {
    std::filesystem::path path;
    if (!RuntimePath(name, ".lock", &path)) return Result::kFailed;
    posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return Result::kFailed;
    // flock locks belong to each open of the file, so a second Acquire in the same process also
    // gets EWOULDBLOCK.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Result::kHeldElsewhere : Result::kFailed;
    out->reset(new NamedMutex(std::move(fd)));
    return Result::kAcquired;
}

bool NamedMutex::IsHeld(std::string_view name) {
    std::filesystem::path path;
    if (!RuntimePath(name, ".lock", &path)) return false;
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return false;  // never created: nobody holds it
    // A shared lock fails only while an exclusive one exists. On success it is released at once,
    // so the probe never makes an Acquire fail.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    ::flock(fd.Get(), LOCK_UN);
    return false;
}

}  // namespace lintara::ipc
