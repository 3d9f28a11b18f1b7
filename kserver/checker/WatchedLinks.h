#pragma once
// The links a watch path finds on a loaded page, as the checker reports them: the item
// method follows the stored steps to the first link and collects its group again; the
// container method follows them to the container and takes its visible links with text.
// Hrefs are resolved; titles are the links' visible text on one line.

#include <string_view>

#include "common/dom/Node.h"
#include "kserver/CheckProtocol.h"

namespace lintara::checker {

// ok with the links (possibly none, when the page no longer shows a group there), or not ok
// with the reason when the path is malformed or its steps lead nowhere on this page.
kserver::PathLinks FindWatchedLinks(const dom::Document& document, int method, std::string_view pathContent);

}  // namespace lintara::checker
