#pragma once
// Interfaces by id, the way an in-process component and its host meet across a library
// boundary: every call goes through a table of virtual functions that the implementing side
// owns, so a host and a library built apart (each with its own copy of our static code) can
// talk through these and nothing else. Objects count their own references; the last Release
// deletes them. Interface pointers handed out by QueryInterface carry one reference.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/ComBase.h"

namespace lintara::com {

inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr std::optional<uint64_t> Hex(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
}
}  // namespace detail

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any letter case).
constexpr std::optional<Guid> ParseGuid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    auto a = detail::Hex(text.substr(0, 8)), b = detail::Hex(text.substr(9, 4)),
         c = detail::Hex(text.substr(14, 4)), d = detail::Hex(text.substr(19, 4)),
         e = detail::Hex(text.substr(24, 12));
    if (!a || !b || !c || !d || !e) return std::nullopt;
    Guid g;
    g.data1 = static_cast<uint32_t>(*a);
    g.data2 = static_cast<uint16_t>(*b);
    g.data3 = static_cast<uint16_t>(*c);
    g.data4[0] = static_cast<uint8_t>(*d >> 8);
    g.data4[1] = static_cast<uint8_t>(*d);
    for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<uint8_t>(*e >> (8 * (5 - i)));
    return g;
}

// A constant identifier; a malformed literal stops the build.
consteval Guid MakeGuid(std::string_view text) {
    auto g = ParseGuid(text);
    if (!g) throw "malformed GUID literal";
    return *g;
}

// Upper-case text with braces, as registry keys name classes.
std::string GuidText(const Guid& guid);

class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // objects go by Release, never by delete through an interface
};

inline constexpr Guid IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IObjectWithSite = MakeGuid("{FC4801A3-2BA9-11CF-A229-00AA003D7352}");

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

class IObjectWithSite : public IUnknown {
public:
    // A site (one reference kept) or null when the host lets the object go.
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(const Guid& iid, void** out) = 0;

protected:
    ~IObjectWithSite() = default;
};

// Holds one reference to an interface.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    ComRef(const ComRef& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComRef() { if (p_) p_->Release(); }
    ComRef& operator=(ComRef o) noexcept { std::swap(p_, o.p_); return *this; }

    // Adds a reference of its own to p.
    static ComRef Share(T* p) { ComRef r; r.p_ = p; if (p) p->AddRef(); return r; }
    // Takes over a reference already counted for the caller (a QueryInterface result).
    static ComRef Adopt(T* p) { ComRef r; r.p_ = p; return r; }

    // The interface iid of any object, or null.
    template <class From>
    static ComRef Query(From* from, const Guid& iid) {
        void* out = nullptr;
        if (!from || FAILED(from->QueryInterface(iid, &out))) return nullptr;
        return Adopt(static_cast<T*>(out));
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { ComRef().swap(*this); }
    void swap(ComRef& o) noexcept { std::swap(p_, o.p_); }

private:
    T* p_ = nullptr;
};

}  // namespace lintara::com
