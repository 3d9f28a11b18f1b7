/*
 * Runs one loop thread that drains the posted-message queue. Pushed packets go to the dispatcher,
 * texts become the status or a message box, operation codes update loggedIn_, and functions posted
 * by RunOnLoop are run. Start registers the queue, registry and runner thread process-wide before
 * starting the main session and runner. Stop saves, ends the sessions and runner, clears the
 * registrations and closes the queue last.
 */
#include "client/core/service/ClientCore.h"

#include <future>

#include "client/core/account/SettingsStore.h"
#include "client/core/service/Subscription.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
namespace {

// A private message of the loop: run the function it carries.
constexpr unsigned kMsgRunFunction = ui::kWmUser + 0x7000;
using FunctionPayload = ui::ValuePayload<std::function<void()>>;

}  // namespace

ClientCore::ClientCore(SessionEnvironment environment)
    : registry_(std::move(environment)), dispatch_(registry_, registry_.Environment().display) {}

ClientCore::~ClientCore() { Stop(); }

void ClientCore::Start() {
    // started_ and stopped_ make Start and Stop act once each; Stop before Start does nothing.
    if (started_) return;
    started_ = true;
    loop_ = std::thread([this] { Loop(); });
    ui::SetMainWindow(queue_.Handle());
    SetProcessRegistry(&registry_);
    SetProcessRunnerThread(&runner_);
    // The settings store writes account keys into the main session's document.
    account::AppSettings().SetMainSessionTarget(
        std::shared_ptr<account::MainSessionSettingsTarget>(&registry_, [](auto*) {}));
    registry_.StartMainSession(queue_.Handle());
    runner_.Start();
}

void ClientCore::Stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    registry_.SaveUserSettings();
    registry_.StopAll();
    runner_.Quit();
    // Sessions get up to two minutes to end before the runner thread is joined.
    registry_.WaitAllEnded(std::chrono::minutes(2));
    runner_.Join();
    SetProcessRunnerThread(nullptr);
    account::AppSettings().SetMainSessionTarget(nullptr);
    SetProcessRegistry(nullptr);
    ui::SetMainWindow({});
    queue_.Close();
    if (loop_.joinable()) loop_.join();
}

std::u16string ClientCore::StatusText() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

void ClientCore::RunOnLoop(const std::function<void()>& fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // Blocks until fn has run on the loop thread, so it must not be called from that thread; if
    // posting fails it returns at once without running fn.
    bool posted = queue_.Post(kMsgRunFunction, 0, 0, std::make_unique<FunctionPayload>([fn, done] {
        fn();
        done->set_value();
    }));
    if (posted) future.wait();
}

void ClientCore::Loop() {
    for (;;) {
        std::optional<ui::PostedMessage> m = queue_.Wait(std::chrono::milliseconds(500));
        // An empty wait is a timeout or a closed queue; only the latter ends the loop.
        if (!m) {
            if (queue_.IsClosed()) return;
            continue;
        }
        switch (m->id) {
        case ui::kMsgPushedPacket:
            if (auto* p = m->PayloadAs<PacketPayload>())
                dispatch_.Dispatch(std::move(p->value), static_cast<int>(m->lParam));
            break;
        case ui::kMsgStatusOrBox:
            if (auto* t = m->PayloadAs<ui::TextPayload>()) {
                if (m->lParam == ui::kMessageBox) {
                    ui::ShowMessageBox(t->value);
                } else {
                    std::lock_guard lock(statusMutex_);
                    status_ = t->value;
                }
            }
            break;
        case ui::kMsgOperationDone:
            // lParam 0 marks logged in, and 1, 3 and 6 mark logged out; other codes leave the flag
            // as it is.
            if (m->lParam == 0) loggedIn_ = true;
            if (m->lParam == 1 || m->lParam == 3 || m->lParam == 6) loggedIn_ = false;
            break;
        case kMsgRunFunction:
            if (auto* f = m->PayloadAs<FunctionPayload>()) f->value();
            break;
        default:
            break;
        }
    }
}

}  // namespace lintara::client
