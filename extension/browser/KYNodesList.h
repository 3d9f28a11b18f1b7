#pragma once
// A collection of found link nodes in the form of the browser's element collection, for COM
// callers of the extension: one counted node reference per entry. The analysis itself
// returns plain lists (analysis::NodeList); this wraps them for the outside.

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/dom/Node.h"
#include "platform/com/ComBase.h"
#include "platform/com/Variant.h"

namespace lintara::browser {

class KYNodesList : public com::RefCounted {
public:
    struct Entry {
        dom::NodeRef node;
        int32_t ordinal = 0;  // position of the producing path within its path set
    };

    // Element collection members.
    com::HRESULT get_length(int32_t* length) const;
    // name is ignored; index's integer payload is the 0-based position, never converted.
    com::HRESULT item(const com::Variant& name, const com::Variant& index, dom::NodeRef* node) const;
    com::HRESULT toString(std::u16string* text) const;
    com::HRESULT put_length(int32_t length);
    com::HRESULT _newEnum() const;
    com::HRESULT tags(const com::Variant& tagName) const;

    // Extension-internal building, before the list is handed out.
    void Append(dom::NodeRef node);
    void AppendAll(const KYNodesList& other);
    void SetOrdinals(int32_t ordinal);

    std::vector<Entry> Entries() const;
    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace lintara::browser
