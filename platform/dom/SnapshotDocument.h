#pragma once
// The element tree over a page snapshot: the JSON that the serializer script records inside
// a rendered page (computed style, offsets, unique numbers, text data), loaded into memory;
// or the page scan's lighter lines ("lintara-structure": elements only, with unique numbers,
// link targets and the offsets of links and their offset parents).
// A snapshot is outside input: malformed JSON or a tree of the wrong shape gives an error
// text and no document, never a crash.

#include <memory>
#include <string>
#include <string_view>

#include "common/dom/Node.h"

namespace lintara::dom {

// Loads a snapshot of either kind. On failure returns null and sets *error to one line
// saying why.
std::shared_ptr<const Document> ParseSnapshot(std::string_view json, std::string* error);

}  // namespace lintara::dom
