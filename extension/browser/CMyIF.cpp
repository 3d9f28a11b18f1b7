/*
 * Interface lookup and reference counting for the CMyIF object. Construction locks the module and
 * destruction unlocks it.
 */
#include "extension/browser/CMyIF.h"

#include "extension/browser/CNuboModule.h"
#include "extension/browser/NuboConstants.h"

namespace lintara::browser {

CMyIF::CMyIF() { CNuboModule::Instance().Lock(); }
CMyIF::~CMyIF() { CNuboModule::Instance().Unlock(); }

com::HRESULT CMyIF::QueryInterface(const com::Guid& iid, void** out) {
    if (!out) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == IID_IIMyIF) {
        *out = static_cast<IIMyIF*>(this);
        AddRef();
        return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
}

uint32_t CMyIF::AddRef() { return refs_.fetch_add(1) + 1; }

uint32_t CMyIF::Release() {
    uint32_t left = refs_.fetch_sub(1) - 1;
    // The count starts at zero. The Release that brings it back to zero deletes the object, and
    // the destructor drops its module lock.
    if (left == 0) delete this;
    return left;
}

}  // namespace lintara::browser
