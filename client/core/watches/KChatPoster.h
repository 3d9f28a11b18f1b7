#pragma once
// Sends one chat line of a watch to the service (command 60). Runs on the request runner
// thread; the owning chat window learns the status from 1225 (operation 60, status).
// The session's identity is copied under the session lock, shared; the request itself runs
// without the lock.

#include <cstdint>
#include <string>

#include "client/core/service/KRunner.h"
#include "client/core/service/ServiceResults.h"

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::watches {

class KChatPoster : public client::KRunner {
public:
    // line and nickName UTF-8.
    KChatPoster(client::KLoginRegistry& registry, ui::TargetHandle owner, std::string line, std::string nickName,
                uint64_t pathId);
    int Run() override;

    // The request's Data packet: idUser, PathId and nickName without a length part, chatMsg with one.
    static std::string DataPacket(const std::string& userId, uint64_t pathId, const std::string& nickName,
                                  const std::string& line);

private:
    client::KLoginRegistry& registry_;
    std::string line_;
    std::string nickName_;
    uint64_t pathId_;
};

}  // namespace lintara::watches
