#pragma once
// How often one address may make the requests that need no login and store something or cost
// the service work: registering an account, sending a crash report, posting feedback, asking
// for a forgotten password. Without a bound anyone could grow the database at will. Counts
// are kept per address (IPv6 per /64, the least a host is given) in windows of fixed length;
// the clock is injectable so that tests need not wait.
//
// Thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace lintara::kserver {

enum class LimitedRequest { kRegistration, kCrashReport, kFeedback, kPasswordReset };

struct RequestLimitOptions {
    int registrationsPerWindow = 30;  // 0: no limit
    int crashReportsPerWindow = 10;
    int feedbackPerWindow = 10;
    int passwordResetsPerWindow = 10;
    std::chrono::seconds window{3600};
    size_t maxCrashReportBytes = 64 * 1024;
};

class RequestLimits {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RequestLimits(RequestLimitOptions options, Clock clock = {});

    // Counts one request of `kind` from `peerAddr`; false when the address is over its limit
    // (a refused request is not counted).
    bool Admit(LimitedRequest kind, std::string_view peerAddr);

    const RequestLimitOptions& Options() const { return options_; }

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        int count = 0;
    };
    int LimitOf(LimitedRequest kind) const;

    RequestLimitOptions options_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::pair<LimitedRequest, std::string>, Window> windows_;
};

// The key one caller is counted under: the address itself, an IPv6 address cut to its /64.
std::string LimitKey(std::string_view peerAddr);

}  // namespace lintara::kserver
