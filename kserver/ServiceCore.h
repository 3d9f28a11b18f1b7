#pragma once
// The service's parts, wired together without any server library: the store, the store
// workers, the push hub, the command handler, the push protocol, the admin endpoints.
// KServer puts HTTP in front.
//
// Threads: the store workers (a fixed few) run every store read the push side needs; the
// hub's reaper ends held polls; the PostgreSQL engine has its listening thread. None of them
// grows with the number of held polls.

#include <memory>
#include <string>
// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "common/cipher/PipeCipher.h"
#include "kserver/AdminApi.h"
#include "kserver/CommandHandler.h"
#include "kserver/DemoSite.h"
#include "kserver/KServer.h"
#include "kserver/PageChecker.h"
#include "kserver/PushHub.h"
#include "kserver/PushProtocol.h"
#include "kserver/LoginGuard.h"
#include "kserver/RequestLimits.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

// The checker program beside the running one.
std::string DefaultCheckerProgram();

class ServiceCore {
public:
    // Opens the store the options name and builds the parts on it; nothing, with the reason,
    // when the store cannot be opened.
    static std::unique_ptr<ServiceCore> Open(const KServerOptions& options, std::string bayeux, std::string* error);
    ServiceCore(const KServerOptions& options, std::string bayeux, std::unique_ptr<kserver::Store> store);
    ~ServiceCore();

    kserver::Store& Store() { return *store_; }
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
    // Ends the held polls and the store workers (after the servers stopped taking requests).
    void StopPush();
    void Log(const std::string& line) const;

private:
    KServerOptions options_;
    cipher::CipherState cipher_;
    std::unique_ptr<kserver::Store> store_;
    boost::asio::thread_pool workers_;
    PushHub hub_;
    DemoSite demo_;
    RequestLimits limits_;
    LoginGuard guard_;
    CommandHandler commands_;
    PushProtocol push_;
    AdminApi admin_;
    std::unique_ptr<PageChecker> checker_;
};

}  // namespace lintara::kserver
