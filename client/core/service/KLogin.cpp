/*
 * Builds a session and guards the few members other threads touch: the owner under its own mutex,
 * the serial under the registry's exclusive session lock, and the credentials copy under the
 * shared lock. The destructor asks the thread to stop before joining it.
 */
#include "client/core/service/KLogin.h"

#include <ctime>

#include "client/core/service/KLoginRegistry.h"

namespace lintara::client {
namespace {

// Starts at 1, so no session is handed serial 0, which PushAbandoned treats as no serial at all.
std::atomic<uint64_t> g_nextSerial{1};

}  // namespace

KLogin::KLogin(KLoginRegistry& registry, int kind, ui::TargetHandle owner)
    : registry_(registry),
      serial_(g_nextSerial++),
      kind_(kind),
      owner_(std::move(owner)),
      account_([this] { return LoggedIn(); }) {
    figures_.liiStart = static_cast<uint64_t>(std::time(nullptr));
}

KLogin::~KLogin() {
    RequestStop();
    JoinThread();
}

ui::TargetHandle KLogin::Owner() const {
    std::lock_guard lock(ownerMutex_);
    return owner_;
}

void KLogin::SetOwner(ui::TargetHandle owner) {
    std::lock_guard lock(ownerMutex_);
    owner_ = std::move(owner);
}

void KLogin::RenewSerial() {
    ExclusiveSessionLock lock(registry_.Lock());
    serial_ = g_nextSerial++;
}

KLogin::Credentials KLogin::CopyCredentials() const {
    SharedSessionLock lock(registry_.Lock());
    return account_.CurrentCredentials();
}

}  // namespace lintara::client
