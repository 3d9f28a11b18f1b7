/*
 * Counts limited requests per caller in windows of fixed length. LimitKey folds a peer address to
 * the key it is counted under. Admit looks up the window for the pair of kind and key under the
 * mutex, restarts it once it has ended, and refuses once its count has reached the kind's limit.
 * Ended windows are dropped only when the table grows past kPruneAbove entries.
 */
#include "kserver/RequestLimits.h"

#include <algorithm>

#include "kserver/AddressPolicy.h"

namespace lintara::kserver {
namespace {

// Past this many tracked callers the ended windows are dropped, so the table stays small.
constexpr size_t kPruneAbove = 10000;

}  // namespace

std::string LimitKey(std::string_view peerAddr) {
    auto address = ParseIpAddress(peerAddr);
    // A peer string that does not parse as an IP address is counted under itself, unchanged.
    if (!address) return std::string(peerAddr);
    if (!address->v6) return ToString(*address);
    auto& b = address->bytes;
    // An IPv4 caller on an IPv6 socket is that IPv4 address.
    if (std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xFF && b[11] == 0xFF) {
        IpAddress v4;
        std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
        return ToString(v4);
    }
    // Zeroing the last eight bytes keeps the /64, so 2001:db8:1:2:a:b:c:d and 2001:db8:1:2::1
    // share one count.
    std::fill(b.begin() + 8, b.end(), 0);
    return ToString(*address);
}

RequestLimits::RequestLimits(RequestLimitOptions options, Clock clock)
    : options_(options), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

int RequestLimits::LimitOf(LimitedRequest kind) const {
    switch (kind) {
        case LimitedRequest::kRegistration: return options_.registrationsPerWindow;
        case LimitedRequest::kCrashReport: return options_.crashReportsPerWindow;
        case LimitedRequest::kFeedback: return options_.feedbackPerWindow;
        case LimitedRequest::kPasswordReset: return options_.passwordResetsPerWindow;
    }
    return 0;
}

bool RequestLimits::Admit(LimitedRequest kind, std::string_view peerAddr) {
    const int limit = LimitOf(kind);
    // A limit of zero or below admits everything and creates no table entry.
    if (limit <= 0) return true;
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (windows_.size() > kPruneAbove)
        std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.start >= options_.window; });
    Window& w = windows_[{kind, LimitKey(peerAddr)}];
    // A count of zero marks an entry operator[] has just made. With a 3600-second window started
    // at t, a request at t+3600 starts a new window at count 0.
    if (w.count == 0 || now - w.start >= options_.window) w = Window{now, 0};
    if (w.count >= limit) return false;
    ++w.count;
    return true;
}

}  // namespace lintara::kserver
