#pragma once
// "IMyIF Class": the stand-alone automation object that the type library declares. It keeps
// no state and every method succeeds without doing anything.

#include <atomic>

#include "common/nubo/NuboInterfaces.h"

namespace lintara::browser {

class CMyIF final : public IIMyIF {
public:
    CMyIF();
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    com::HRESULT SetRunMode(int32_t) override { return com::S_OK; }
    com::HRESULT SetQueue(const com::Variant&) override { return com::S_OK; }
    com::HRESULT StopRunning() override { return com::S_OK; }
    com::HRESULT SetInterval(int32_t) override { return com::S_OK; }
    com::HRESULT SetTimeout(int32_t) override { return com::S_OK; }
    com::HRESULT SetListener(const com::Variant&) override { return com::S_OK; }
    com::HRESULT SetHistoryHash(const com::Variant&) override { return com::S_OK; }
    com::HRESULT ShowAllAvailables() override { return com::S_OK; }

private:
    ~CMyIF();
    std::atomic<uint32_t> refs_{0};
};

}  // namespace lintara::browser
