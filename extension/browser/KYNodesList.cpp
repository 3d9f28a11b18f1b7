/*
 * Implements the element-collection members over a mutex-guarded vector of node entries. The build
 * calls fill the vector, and the readers take the same lock to report its length or one node. The
 * remaining collection members are unsupported and answer E_INVALIDARG.
 */
#include "extension/browser/KYNodesList.h"

namespace lintara::browser {

using com::E_INVALIDARG;
using com::E_POINTER;
using com::E_UNEXPECTED;
using com::HRESULT;
using com::S_OK;

HRESULT KYNodesList::get_length(int32_t* length) const {
    if (!length) return E_POINTER;
    std::lock_guard guard(lock_);
    *length = static_cast<int32_t>(entries_.size());
    return S_OK;
}

HRESULT KYNodesList::item(const com::Variant& /*name*/, const com::Variant& index, dom::NodeRef* node) const {
    if (!node) return E_POINTER;
    std::lock_guard guard(lock_);
    // The integer payload is read as it stands. On a two-entry list, 0 and 1 succeed, while 2 or
    // -1 give E_INVALIDARG.
    const int32_t position = index.lVal;
    if (position < 0 || static_cast<size_t>(position) >= entries_.size()) return E_INVALIDARG;
    const Entry& e = entries_[static_cast<size_t>(position)];
    // A null node stored by Append gives E_UNEXPECTED and leaves *node untouched.
    if (!e.node) return E_UNEXPECTED;
    *node = e.node;
    return S_OK;
}

HRESULT KYNodesList::toString(std::u16string*) const { return E_INVALIDARG; }
HRESULT KYNodesList::put_length(int32_t) { return E_INVALIDARG; }
HRESULT KYNodesList::_newEnum() const { return E_INVALIDARG; }
HRESULT KYNodesList::tags(const com::Variant&) const { return E_INVALIDARG; }

void KYNodesList::Append(dom::NodeRef node) {
    std::lock_guard guard(lock_);
    // Each new entry starts with ordinal 0 until SetOrdinals runs.
    entries_.push_back(Entry{std::move(node), 0});
}

void KYNodesList::AppendAll(const KYNodesList& other) {
    // The other list is copied under its own lock before this one is locked. The two locks are
    // never held together, so appending a list to itself does not lock the same mutex twice.
    std::vector<Entry> copy = other.Entries();
    std::lock_guard guard(lock_);
    entries_.insert(entries_.end(), copy.begin(), copy.end());
}

void KYNodesList::SetOrdinals(int32_t ordinal) {
    std::lock_guard guard(lock_);
    // Every entry is overwritten, including entries appended by earlier calls.
    for (Entry& e : entries_) e.ordinal = ordinal;
}

std::vector<KYNodesList::Entry> KYNodesList::Entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

size_t KYNodesList::Size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace lintara::browser
