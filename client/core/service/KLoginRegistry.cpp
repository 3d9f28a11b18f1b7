/*
 * Keeps every created session in sessions_ (under mutex_) until its thread has ended and been
 * joined, and points the three slots at them under the session lock. Each starter creates a
 * session, fills in its account data, and places it in a slot under the exclusive lock. Only then
 * does it call Start, so the thread is in its slot before it runs. Sessions call MakeMain, Detach
 * and TakeNewPassword from their own threads. Where both locks are held together, the session lock
 * is taken first and mutex_ second.
 */
#include "client/core/service/KLoginRegistry.h"

#include <thread>

#include "client/core/service/ServiceConstants.h"

namespace lintara::client {
namespace {
// Set and read only through SetProcessRegistry and ProcessRegistry; the mutex covers the pointer
// itself, not the registry it points at.
std::mutex g_registryMutex;
KLoginRegistry* g_registry = nullptr;
}  // namespace

KLoginRegistry::KLoginRegistry(SessionEnvironment environment) : env_(std::move(environment)) {}

// Every stop flag is set before any join, so the threads end side by side rather than one after
// another.
KLoginRegistry::~KLoginRegistry() {
    StopAll();
    std::vector<std::shared_ptr<KLogin>> all;
    {
        std::lock_guard lock(mutex_);
        // The joins below run on a copy with mutex_ released: a session thread may still call
        // MakeMain, whose Find takes mutex_, and a join under it could then never return.
        all = sessions_;
    }
    for (auto& s : all) s->JoinThread();
    {
        // The slots are cleared only after every thread is joined, so no session thread sees its
        // slot vanish while it runs.
        ExclusiveSessionLock lock(lock_);
        main_.reset();
        byHand_.reset();
        details_.reset();
    }
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

KLoginRegistry::Identity KLoginRegistry::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::string KLoginRegistry::LastLoggedInUserId() const {
    std::lock_guard lock(mutex_);
    return lastLoggedIn_;
}

std::shared_ptr<KLogin> KLoginRegistry::MainSession() {
    SharedSessionLock lock(lock_);
    return main_;
}

// Reaps first so the list does not grow with every login. The new session is listed before any
// slot points at it, so StopAll and the destructor reach it.
std::shared_ptr<KLogin> KLoginRegistry::Create(int kind, ui::TargetHandle owner) {
    Reap();
    auto session = std::make_shared<KLogin>(*this, kind, std::move(owner));
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    return session;
}

// Turns a session thread's raw pointer back into its owning shared_ptr; null when the session was
// never listed or is already reaped.
std::shared_ptr<KLogin> KLoginRegistry::Find(KLogin* session) {
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_)
        if (s.get() == session) return s;
    return nullptr;
}

// Ended sessions are moved out under mutex_ but joined after it is released. Their last references
// may then drop here, running ~KLogin outside the lock.
void KLoginRegistry::Reap() {
    std::vector<std::shared_ptr<KLogin>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if ((*it)->Ended()) {
                finished.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished) s->JoinThread();
}

// Always 0. The new session replaces main_ before it starts; a session already in main_ only loses
// the slot here.
int KLoginRegistry::StartMainSession(ui::TargetHandle owner) {
    std::shared_ptr<KLogin> session = Create(kKindMain, std::move(owner));
    {
        ExclusiveSessionLock lock(lock_);
        main_ = session;
    }
    session->Start();
    return 0;
}

// Refused with 1 while the by-hand slot holds a session that has not ended. That session may be a
// log-off session, since LogOff uses the same slot.
int KLoginRegistry::LogInByHand(std::string userId, std::string userName, std::string passForm,
                                ui::TargetHandle owner, bool remember) {
    std::shared_ptr<KLogin> session;
    {
        SharedSessionLock lock(lock_);
        if (byHand_ && !byHand_->Ended()) return 1;
    }
    session = Create(kKindByHand, std::move(owner));
    // The account data is set before the session is put in a slot or started, so its thread never
    // sees it empty.
    session->Account().SetByHand(std::move(userId), std::move(userName), std::move(passForm), remember);
    {
        ExclusiveSessionLock lock(lock_);
        // main_ is read under the exclusive lock and may be null when no main session exists yet.
        session->SetSessionToReplace(main_);
        byHand_ = session;
    }
    session->Start();
    return 0;
}

int KLoginRegistry::ChangeAccountDetails(std::string userId, std::string newUserName,
                                         std::string newPassForm, std::string currentPassForm,
                                         std::string email, ui::TargetHandle owner) {
    // Never refused: a running details session is stopped and handed over as the one to replace.
    std::shared_ptr<KLogin> session = Create(kKindDetails, std::move(owner));
    session->Account().SetDetails(std::move(userId), std::move(newUserName), std::move(newPassForm),
                        std::move(currentPassForm), std::move(email));
    {
        ExclusiveSessionLock lock(lock_);
        // A running details session is stopped; the new one waits for its end on its own thread
        // before it sends, so the caller (the registration dialog, on the UI thread) never waits.
        if (details_) {
            details_->RequestStop();
            session->SetSessionToReplace(details_);
        }
        details_ = session;
    }
    session->Start();
    return 0;
}

// Shares the by-hand slot with LogInByHand, so each refuses while the other's session is still
// running.
int KLoginRegistry::LogOff(ui::TargetHandle owner) {
    {
        SharedSessionLock lock(lock_);
        if (byHand_ && !byHand_->Ended()) return 1;
    }
    std::shared_ptr<KLogin> session = Create(kKindLogOff, std::move(owner));
    {
        ExclusiveSessionLock lock(lock_);
        session->SetSessionToReplace(main_);
        byHand_ = session;
    }
    session->Start();
    return 0;
}

// Listed like any created session, so Reap, StopAll and the destructor cover it, but it is never
// started here.
void KLoginRegistry::AdoptMain(std::shared_ptr<KLogin> session) {
    {
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
    }
    ExclusiveSessionLock lock(lock_);
    main_ = std::move(session);
}

// Reaches every listed session, slotted or not; it does not wait for any of them.
void KLoginRegistry::StopAll() {
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_) s->RequestStop();
}

bool KLoginRegistry::AllEnded() {
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_)
        if (!s->Ended()) return false;
    return true;
}

// Polls every 20 ms. With a 100 ms timeout that is about five checks before false. Ended sessions
// are reaped only when all have ended.
bool KLoginRegistry::WaitAllEnded(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!AllEnded()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Reap();
    return true;
}

void KLoginRegistry::SaveUserSettings() {
    // The shared lock keeps main_ in place for the whole save.
    SharedSessionLock lock(lock_);
    if (main_) main_->Account().SaveUserSettings();
}

// apply runs while the shared session lock is held; false, with apply never called, when there is
// no main session.
bool KLoginRegistry::WithMainSessionAccount(const std::function<void(account::KIniFile&)>& apply) {
    SharedSessionLock lock(lock_);
    if (!main_) return false;
    main_->Account().WithUserConfig(apply);
    return true;
}

void KLoginRegistry::MakeMain(KLogin* session) {
    // Find runs before the exclusive lock because it takes mutex_ on its own. An unlisted session
    // leaves main_ unchanged, but its identity is still copied below.
    std::shared_ptr<KLogin> shared = Find(session);
    ExclusiveSessionLock lock(lock_);
    if (shared) main_ = shared;
    // The by-hand slot is cleared only when it holds this very session.
    if (byHand_.get() == session) byHand_.reset();
    const KSessionAccount& account = session->Account();
    std::lock_guard guard(mutex_);
    // The identity is copied under mutex_ while the exclusive lock is still held, so Current()
    // never mixes two sessions' fields.
    current_ = {account.UserId(), account.UserName(), account.PasswordForm()};
    lastLoggedIn_ = account.UserId();
}

void KLoginRegistry::Detach(KLogin* session, bool succeeded) {
    ExclusiveSessionLock lock(lock_);
    // Each slot is cleared only when it still points at this session. A session that was already
    // replaced leaves the newer one in place.
    if (main_.get() == session) main_.reset();
    if (byHand_.get() == session) byHand_.reset();
    // An earlier details session may end after a later one took the slot: what it changed on
    // the service still reaches the current session.
    if (session->Kind() == kKindDetails) {
        if (details_.get() == session) details_.reset();
        KSessionAccount* main = main_ ? &main_->Account() : nullptr;
        const KSessionAccount& details = session->Account();
        // Credentials pass over only after success, and only to a main session of the same user
        // id. Otherwise the details session's changes stay with it alone.
        if (succeeded && main && main->UserId() == details.UserId()) {
            main->TakeCredentials(details.UserName(), details.PasswordForm());
            std::lock_guard guard(mutex_);
            current_ = {main->UserId(), main->UserName(), main->PasswordForm()};
        }
    }
}

// Keeps the user name and swaps only the password form; false when there is no main session or it
// belongs to another user.
bool KLoginRegistry::TakeNewPassword(const std::string& userId, const std::string& passForm) {
    ExclusiveSessionLock lock(lock_);
    if (!main_ || main_->Account().UserId() != userId) return false;
    KSessionAccount& main = main_->Account();
    main.TakeCredentials(main.UserName(), passForm);
    std::lock_guard guard(mutex_);
    current_ = {main.UserId(), main.UserName(), main.PasswordForm()};
    return true;
}

// The first caller gets true and every later one gets false, for the registry's whole life.
bool KLoginRegistry::TakeKnownUsersTurn() {
    std::lock_guard lock(mutex_);
    if (knownUsersDone_) return false;
    knownUsersDone_ = true;
    return true;
}

void SetProcessRegistry(KLoginRegistry* registry) {
    std::lock_guard lock(g_registryMutex);
    g_registry = registry;
}

KLoginRegistry* ProcessRegistry() {
    std::lock_guard lock(g_registryMutex);
    return g_registry;
}

}  // namespace lintara::client
