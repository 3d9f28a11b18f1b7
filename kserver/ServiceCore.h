#pragma once
// The service's parts, wired together without any server library: the store, the push hub,
// the command handler, the push protocol, the admin endpoints. KServer puts HTTP in front.

#include <memory>
#include <string>

#include "common/cipher/PipeCipher.h"
#include "kserver/AdminApi.h"
#include "kserver/CommandHandler.h"
#include "kserver/DemoSite.h"
#include "kserver/KServer.h"
#include "kserver/PageChecker.h"
#include "kserver/PushHub.h"
#include "kserver/PushProtocol.h"
#include "kserver/RequestLimits.h"
#include "kserver/ServiceStore.h"

namespace lintara::kserver {

// The checker program beside the running one.
std::string DefaultCheckerProgram();

class ServiceCore {
public:
    ServiceCore(const KServerOptions& options, std::string bayeux);
    bool Open(std::string* error);

    ServiceStore& Store() { return store_; }
    PushHub& Hub() { return hub_; }
    CommandHandler& Commands() { return commands_; }
    PushProtocol& Push() { return push_; }
    AdminApi& Admin() { return admin_; }
    DemoSite& Demo() { return demo_; }
    RequestLimits& Limits() { return limits_; }
    // The page checker, when the options ask for one (started by StartChecker).
    PageChecker* Checker() { return checker_.get(); }
    void StartChecker();
    void StopChecker();
    void Log(const std::string& line) const;

private:
    KServerOptions options_;
    cipher::CipherState cipher_;
    ServiceStore store_;
    PushHub hub_;
    DemoSite demo_;
    RequestLimits limits_;
    CommandHandler commands_;
    PushProtocol push_;
    AdminApi admin_;
    std::unique_ptr<PageChecker> checker_;
};

}  // namespace lintara::kserver
