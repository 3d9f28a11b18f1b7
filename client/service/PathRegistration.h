#pragma once
// Registering a new watch with the service (command 6), the session's queue of delayed
// registrations, and the runner that the pipe intake queues for every new watch.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/service/KLogin.h"
#include "client/service/KRunner.h"

namespace lintara::client {

class KLoginRegistry;

// What the service answered for one watch of a register-watches request.
struct WatchAnswer {
    uint64_t id = 0;
    int result = 0;
    int uc = 0;
};

// Command 6 with the packet as Data0. 0 (answers filled), 202 (queued by the service: empty
// Data), or 1 to 11 for the failures (no packet, Init, Post, no answer, unparsable, ResultUS
// missing/non-zero, Result missing/non-zero, Data missing/not a packet).
int RequestRegisterWatches(KLogin& session, std::string_view packet, std::vector<WatchAnswer>* answers);

// 0 registered (or queued until the login), 1 refused, 2 send failed, 202 delayed.
int PostNewPathToPubServer(KLogin& session, std::unique_ptr<KPathJob> job, bool fromQueue);

// Session thread, before every pushed packet is handed off.
void FlushDelayedRegistrations(KLogin& session);

// The runner of one new watch; it has no owner window, so no 1225 is posted.
class KPathPoster : public KRunner {
public:
    KPathPoster(KLoginRegistry& registry, std::unique_ptr<KPathJob> job)
        : KRunner(nullptr, {}, kOperation), registry_(registry), job_(std::move(job)) {}
    int Run() override;
    static constexpr int kOperation = 6;

private:
    KLoginRegistry& registry_;
    std::unique_ptr<KPathJob> job_;
};

}  // namespace lintara::client
