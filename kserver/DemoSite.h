#pragma once
// The demonstration site under /demo/: a news list that gains an item every minute (and one
// more on each POST /admin/demo-grow), so a new user can watch it and see a new link arrive
// without any page off this machine. Newest items first; the list shows the latest few.
//
//   GET /demo/              the list
//   GET /demo/news/N.html   item N

#include <chrono>
#include <mutex>
#include <string>

#include "kserver/WebTypes.h"

namespace lintara::kserver {

inline constexpr char kDemoPrefix[] = "/demo/";

class DemoSite {
public:
    DemoSite();
    WebAnswer Handle(const WebRequest& request);
    // Adds one item now; returns how many items exist.
    int Grow();
    int Items();

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point started_;
    int added_ = 0;
};

}  // namespace lintara::kserver
