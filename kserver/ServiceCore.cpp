/*
 * Builds the service's parts on one opened store and ties them together. Open opens the store and
 * passes it to the constructor. The constructor has the hub post its jobs onto the workers pool
 * and routes store events to the hub. The page checker is created and started only by
 * StartChecker. On destruction the checker is stopped first, and the store listener is detached so
 * no event reaches the hub. Only then are the held polls ended and the workers joined.
 */
#include "kserver/ServiceCore.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <boost/asio/post.hpp>

#include "common/text/TextUtil.h"

namespace lintara::kserver {

std::unique_ptr<ServiceCore> ServiceCore::Open(const KServerOptions& options, std::string bayeux, std::string* error) {
    auto store = OpenStore(options.dbPath, error);
    if (!store) return nullptr;
    return std::make_unique<ServiceCore>(options, std::move(bayeux), std::move(store));
}

// Members are built in declaration order: store_ and workers_ come before hub_, which uses both. A
// storeWorkers value below 1 still gives one worker thread.
ServiceCore::ServiceCore(const KServerOptions& options, std::string bayeux, std::unique_ptr<kserver::Store> store)
    : options_(options),
      cipher_(cipher::MakeCipherState()),
      store_(std::move(store)),
      workers_(static_cast<size_t>(std::max(1, options.storeWorkers))),
      hub_(*store_, [this](PushHub::Job job) { boost::asio::post(workers_, std::move(job)); }, options.maxSessions),
      limits_(options.limits),
      guard_(*store_, options.login),
      commands_(*store_, hub_, cipher_, limits_, guard_, std::move(bayeux), [this](const std::string& l) { Log(l); }),
      push_(*store_, hub_, options.holdSeconds, [this](const std::string& l) { Log(l); }),
      admin_(*store_, hub_, commands_, demo_, options.adminToken) {
    // The listener is attached only after every part is built, so no event reaches a half-built
    // hub.
    store_->SetListener([this](const StoreEvent& event) { hub_.OnStoreEvent(event); });
}

ServiceCore::~ServiceCore() {
    StopChecker();
    store_->SetListener({});
    StopPush();
}

void ServiceCore::StopPush() {
    hub_.Shutdown();
    workers_.join();
}

void ServiceCore::StartChecker() {
    // This does nothing when the options ask for no checker or one already exists. After
    // StopChecker, checker_ stays set, so a later call does not create another.
    if (!options_.checker || checker_) return;
    PageCheckerOptions o;
    o.program = options_.checkerProgram.empty() ? DefaultCheckerProgram() : options_.checkerProgram;
    o.offline = options_.checkerOffline;
    o.allowPrivate = options_.allowPrivate;
    // The engine's start-up chatter would drown the log; a failed load is logged from its result.
    o.quiet = true;
    o.intervalSeconds = options_.checkIntervalSeconds;
    o.loadsAtOnce = options_.checkerSlots;
    o.loadTimeoutSeconds = options_.loadTimeoutSeconds;
    o.backoffLimitSeconds = options_.backoffLimitSeconds;
    o.switchOffAfterSeconds = options_.switchOffAfterSeconds;
    checker_ = std::make_unique<PageChecker>(*store_, o, [this](const std::string& l) { Log(l); });
    checker_->Start();
}

void ServiceCore::StopChecker() {
    if (checker_) checker_->Stop();
}

std::string DefaultCheckerProgram() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the running program's path cannot be read, the bare name "kchecker" is returned.
    if (ec) return "kchecker";
    return (self.parent_path() / "kchecker").string();
}

void ServiceCore::Log(const std::string& line) const {
    if (options_.quiet) return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the local tm instead of a shared static buffer, so Log calls on different
    // threads do not clash.
    localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    // Lines carry names and texts from requests; escaping keeps each entry on its own line.
    std::printf("%s kserver %s: %s\n", stamp, options_.host.c_str(), text::EscapeControl(line).c_str());
    // Flushing puts each line out at once, even when stdout is a pipe or a file.
    std::fflush(stdout);
}

}  // namespace lintara::kserver
