#pragma once
// The extension library's module: the object map with its two creatable classes, the lock
// count that decides whether the library may be unloaded, the per-user registration switch,
// and registration itself. One per loaded library; the exported entry points
// (NuboExports.cpp) call into it.

#include <atomic>
#include <string>

#include "platform/com/Unknown.h"

namespace lintara::browser {

class CNuboModule {
public:
    static CNuboModule& Instance();

    // The class factory of clsid (CNuboGetter or "IMyIF Class") as iid.
    com::HRESULT GetClassObject(const com::Guid& clsid, const com::Guid& iid, void** out);
    // S_OK when nothing holds the library (no objects, locks or running hand-offs).
    com::HRESULT CanUnloadNow() const;

    com::HRESULT RegisterServer();
    com::HRESULT UnregisterServer();
    // install: register, and on failure take back what was written. A command line equal to
    // "user" (any case) switches to registration for the current user first.
    com::HRESULT Install(bool install, const char16_t* commandLine);

    void Lock() { ++locks_; }
    void Unlock() { --locks_; }
    long LockCount() const { return locks_.load(); }
    bool PerUser() const { return perUser_; }

    // The library's own file, which registration names as the class's server.
    static std::string ModulePath();

private:
    std::atomic<long> locks_{0};
    bool perUser_ = false;
};

}  // namespace lintara::browser
