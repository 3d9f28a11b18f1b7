#pragma once
// The service's parts, wired together without any server library: the store, the push hub,
// the command handler, the push protocol, the admin endpoints. KServer puts HTTP in front.

#include <memory>
#include <string>

#include "common/cipher/PipeCipher.h"
#include "service/AdminApi.h"
#include "service/CommandHandler.h"
#include "service/KServer.h"
#include "service/PushHub.h"
#include "service/PushProtocol.h"
#include "service/ServiceStore.h"

namespace lintara::service {

class ServiceCore {
public:
    ServiceCore(const KServerOptions& options, std::string bayeux);
    bool Open(std::string* error);

    ServiceStore& Store() { return store_; }
    PushHub& Hub() { return hub_; }
    CommandHandler& Commands() { return commands_; }
    PushProtocol& Push() { return push_; }
    AdminApi& Admin() { return admin_; }
    void Log(const std::string& line) const;

private:
    KServerOptions options_;
    cipher::CipherState cipher_;
    ServiceStore store_;
    PushHub hub_;
    CommandHandler commands_;
    PushProtocol push_;
    AdminApi admin_;
};

}  // namespace lintara::service
