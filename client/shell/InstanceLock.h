#pragma once
// One client per user session: the lock file KWardex.lock in the runtime folder, held with
// flock for the life of the process (the counterpart of the named mutex "KWardex"). The
// extension tests the same file to learn whether the client runs.
//
// The product takes the pipe layer's named mutex instead where the build has it; the file and
// its locking are the same, so both agree.

#include <filesystem>
#include <string>

namespace lintara::shell {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the lock or the file cannot be opened (error says which).
    bool Acquire(const std::filesystem::path& file, std::string* error = nullptr);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

inline constexpr char kInstanceLockName[] = "KWardex.lock";

}  // namespace lintara::shell
