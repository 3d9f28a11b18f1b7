#pragma once
// SMS subscription (resource 143), opened by the watch list page: binds a phone in two
// steps (the phone number, then the code the service texted to it) and subscribes the watch
// set the page handed over. After a phone submission "确定" waits 200 seconds before it may
// send again; the wait survives closing and reopening the dialog (not a restart).

#include <chrono>
#include <optional>

#include "client/ui/account/AccountWindows.h"
#include "platform/ui/Timers.h"

namespace lintara::account {

class CDlgSmsSubscribe : public AccountDialog {
public:
    using Clock = std::chrono::steady_clock;

    // kind and pathId: the subscription the watch list page asks for (kind 1 with the watch,
    // kind 2 for all watches).
    CDlgSmsSubscribe(AccountContext& context, int kind, std::optional<uint64_t> pathId, QWidget* parent);
    void OnInitDialog() override;

    void OnSendPhone();
    void OnSubscribe();
    int Step() const { return step_; }
    int Counter() const { return counter_; }
    void Tick();

    // The last phone submission of this run (none before the first).
    static std::optional<Clock::time_point> LastPhoneSubmission();
    static void SetLastPhoneSubmission(std::optional<Clock::time_point> at);

protected:
    void OnOperationDone(int operation, int result) override;

private:
    void Send(int stage, std::string code);

    AccountContext& context_;
    int kind_;
    std::optional<uint64_t> pathId_;
    int step_ = 0;
    std::string phone_;
    int counter_ = 0;
    ui::TimerSet timers_;
};

}  // namespace lintara::account
