#pragma once
// The extension's own interfaces: INuboGetter (its one method does nothing) and the
// automation interface IIMyIF through which a hosting program (the client's mini browser)
// drives the extension, with the messages and timer its listener window answers.

#include <cstdint>

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace lintara::browser {

class INuboGetter : public com::IUnknown {
public:
    virtual com::HRESULT Test() = 0;

protected:
    ~INuboGetter() = default;
};

// Methods in the order of their dispatch ids 1 to 8.
class IIMyIF : public com::IUnknown {
public:
    virtual com::HRESULT SetRunMode(int32_t mode) = 0;
    virtual com::HRESULT SetQueue(const com::Variant& queue) = 0;
    virtual com::HRESULT StopRunning() = 0;
    virtual com::HRESULT SetInterval(int32_t intervalSec) = 0;
    virtual com::HRESULT SetTimeout(int32_t timeout) = 0;
    virtual com::HRESULT SetListener(const com::Variant& listener) = 0;
    virtual com::HRESULT SetHistoryHash(const com::Variant& hash) = 0;
    virtual com::HRESULT ShowAllAvailables() = 0;

protected:
    ~IIMyIF() = default;
};

// The run mode of the automation interface.
inline constexpr int32_t kRunModeWalk = 1;
// To the listener window: wParam the found links (a KStrPacker valid during the call) or 0.
inline constexpr unsigned kMsgFoundLinks = 0x0429;
inline constexpr int kNavigationTimerId = 2;
inline constexpr char kReportType[] = "4";

}  // namespace lintara::browser
