#pragma once
// The JSON forms of found links and of a described group, as `nubo group --json` prints them
// and the native host answers them. Qt-free.

#include <json/json.h>

#include "common/dom/Node.h"
#include "common/analysis/WatchDescription.h"

namespace lintara::nubo {

// [{"n", "href", "text"}] in list order; with numbers also "u", the element's unique number,
// by which a browser finds the element again in its page.
Json::Value LinksJson(const dom::Document& document, const analysis::KFoundLinkList& links, bool numbers = false);

// {"found", "method", "level", "container", "links", "description"}; "description" holds the
// fields the watch description writes and is absent unless the group can be watched.
Json::Value GroupJson(const dom::Document& document, const analysis::WatchGroup& group, int method,
                      bool numbers = false);

}  // namespace lintara::nubo
