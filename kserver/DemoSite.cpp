/*
 * Serves the demonstration news list and its item pages from nothing but a count. The count is
 * worked out on each call from the whole minutes since construction plus the items added by Grow,
 * both read under the mutex. Handle reads the count once, then builds the newest items' list or
 * one item's page, and answers 404 to anything else.
 */
#include "kserver/DemoSite.h"

#include <algorithm>

#include "common/text/TextUtil.h"
#include "kserver/WebPages.h"

namespace lintara::kserver {
namespace {

constexpr int kFirstItems = 5;
constexpr int kShownItems = 20;
constexpr auto kGrowEvery = std::chrono::minutes(1);

std::string ItemTitle(int n) { return text::Format("演示新闻第%d条", n); }

WebAnswer NotFound() { return {404, "text/html; charset=utf-8", "<h1>404</h1>"}; }

}  // namespace

DemoSite::DemoSite() : started_(std::chrono::steady_clock::now()) {}

int DemoSite::Items() {
    std::lock_guard lock(mutex_);
    // Duration division truncates to whole minutes. For example, 3.5 minutes after start with two
    // Grow calls gives 5 + 3 + 2 = 10 items.
    const auto minutes = (std::chrono::steady_clock::now() - started_) / kGrowEvery;
    return kFirstItems + static_cast<int>(minutes) + added_;
}

int DemoSite::Grow() {
    {
        std::lock_guard lock(mutex_);
        ++added_;
    }
    // The lock is released first because Items locks the same non-recursive mutex.
    return Items();
}

WebAnswer DemoSite::Handle(const WebRequest& request) {
    const int items = Items();
    const std::string& path = request.path;
    if (path == "/demo" || path == "/demo/" || path == "/demo/index.html") {
        std::string list;
        // Counts down from the newest item, stopping above max(0, items - 20). With 26 items this
        // lists 26 down to 7.
        for (int n = items; n > std::max(0, items - kShownItems); --n)
            list += text::Format("<li><a href=\"/demo/news/%d.html\">%s</a></li>\n", n, ItemTitle(n).c_str());
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lintara 演示新闻</title></head><body>\n"
                "<h1>演示新闻</h1>\n<p>每分钟多一条新闻。</p>\n<ul id=\"news\">\n" +
                    list + "</ul>\n</body></html>\n"};
    }
    const std::string prefix = "/demo/news/";
    // The size test needs at least one character between the prefix and ".html".
    if (path.rfind(prefix, 0) == 0 && path.size() > prefix.size() + 5 && path.ends_with(".html")) {
        auto n = text::ParseInt(path.substr(prefix.size(), path.size() - prefix.size() - 5));
        // Numbers past the current count get 404 even though they will exist minutes later.
        if (!n || *n < 1 || *n > items) return NotFound();
        const std::string title = text::HtmlEscape(ItemTitle(static_cast<int>(*n)));
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" +
                    title + "</h1><p><a href=\"/demo/\">返回</a></p></body></html>\n"};
    }
    return NotFound();
}

}  // namespace lintara::kserver
