/*
 * Gives diagnostics a symbolic name for each status code the header declares; any other value,
 * success or failure, returns null, so callers must check before printing.
 */
#include "platform/com/ComBase.h"

namespace lintara::com {

const char* HresultName(HRESULT hr) {
    switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_POINTER: return "E_POINTER";
    case E_FAIL: return "E_FAIL";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_INVALIDARG: return "E_INVALIDARG";
    default: return nullptr;
    }
}

}  // namespace lintara::com
