#pragma once
// The least of COM that the extension's objects need on this platform: status codes with
// their usual values, and a reference-counted base whose count is atomic (the free-threaded
// object root of the node list).

#include <atomic>
#include <cstdint>
#include <utility>

namespace lintara::com {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Symbolic name of a status code for diagnostics ("E_INVALIDARG"), or null for others.
const char* HresultName(HRESULT hr);

// Base of reference-counted objects. Objects are created with one reference held by the
// creator (see ComPtr::Adopt); the last Release deletes them.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    uint32_t AddRef() const { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() const {
        uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    mutable std::atomic<uint32_t> refs_{1};
};

// Owning smart pointer over a RefCounted object: copying adds a reference, destruction
// releases one.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { if (p_) p_->Release(); }
    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }

    // Takes over the creator's reference of a fresh object.
    static ComPtr Adopt(T* p) { ComPtr c; c.p_ = p; return c; }
    template <class... A>
    static ComPtr Make(A&&... args) { return Adopt(new T(std::forward<A>(args)...)); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace lintara::com
