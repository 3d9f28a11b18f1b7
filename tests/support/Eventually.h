#pragma once
// Waiting for something another process or thread brings about: `done` is asked every 20 ms
// until it holds or `limit` runs out (the default leaves room for a page engine starting on a
// loaded machine); the answer is its last one. Header only.

#include <chrono>
#include <functional>
#include <thread>

namespace lintara::testing {

inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace lintara::testing
