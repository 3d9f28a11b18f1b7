/*
 * Runs the two-step phone binding: the phone is sent as stage 0 and the code as stage 1, each as
 * one queued phone operation. Each result comes back through OnOperationDone, which reads it by
 * step_. A countdown of one tick per second keeps the send button off for kSmsCountdownSeconds
 * after each submission. The submission time lives in a file-level variable under a mutex, so a
 * later dialog of the same run resumes the wait from it.
 */
#include "client/ui/account/CDlgSmsSubscribe.h"

#include <QLabel>

#include <mutex>

#include "client/ui/account/AccountTexts.h"
#include "common/text/TextUtil.h"
#include "platform/messages/MessageBox.h"

namespace lintara::account {
namespace {

// Guards g_lastSubmission so the static accessors never read and write it at the same time.
std::mutex g_submissionMutex;
std::optional<CDlgSmsSubscribe::Clock::time_point> g_lastSubmission;

constexpr unsigned kInfoBox = ui::kMbOk | ui::kMbIconInformation;
constexpr int kTickMs = 1000;

}  // namespace

std::optional<CDlgSmsSubscribe::Clock::time_point> CDlgSmsSubscribe::LastPhoneSubmission() {
    std::lock_guard lock(g_submissionMutex);
    return g_lastSubmission;
}

void CDlgSmsSubscribe::SetLastPhoneSubmission(std::optional<Clock::time_point> at) {
    std::lock_guard lock(g_submissionMutex);
    g_lastSubmission = at;
}

CDlgSmsSubscribe::CDlgSmsSubscribe(AccountContext& context, int kind, std::optional<uint64_t> pathId, QWidget* parent)
    : AccountDialog(texts::kSmsTitle, QSize(420, 250), parent), context_(context), kind_(kind), pathId_(pathId),
      timers_([this](int id) {
          if (id == kTimerCountdown) Tick();
      }) {
    AddLabel(-1, texts::kStepOne, QRect(20, 46, 60, 26));
    AddLabel(-1, texts::kEnterPhone, QRect(80, 46, 130, 26), Qt::AlignRight | Qt::AlignVCenter);
    // setMaxLength counts characters; ReadField later also cuts the text at kSmsTextBytes bytes.
    AddEdit(kIdSmsPhone, QRect(212, 46, 100, 26))->setMaxLength(kSmsTextBytes);
    AddButton(kIdSmsSend, texts::kOk, QRect(318, 45, 84, 28), [this] { OnSendPhone(); });
    AddLabel(-1, texts::kStepTwo, QRect(20, 86, 60, 26));
    AddLabel(-1, texts::kEnterCode, QRect(80, 86, 130, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdSmsCode, QRect(212, 86, 100, 26))->setMaxLength(kSmsTextBytes);
    AddButton(kIdOk, texts::kSubscribe, QRect(318, 85, 84, 28), [this] { OnSubscribe(); });
    auto* note = AddLabel(-1, texts::kSmsNote, QRect(20, 126, 382, 42), Qt::AlignLeft | Qt::AlignTop);
    note->setWordWrap(true);
    QPalette pal = note->palette();
    pal.setColor(QPalette::WindowText, QColor(0xA0, 0x40, 0x10));
    note->setPalette(pal);
    AddButton(kIdCancel, texts::kClose, QRect(318, 180, 84, 28), [this] { reject(); });
}

void CDlgSmsSubscribe::OnInitDialog() {
    AccountDialog::OnInitDialog();
    // The code field and the subscribe button stay off until stage 0 reports success.
    Item(kIdSmsCode)->setEnabled(false);
    Item(kIdOk)->setEnabled(false);
    step_ = 0;
    if (auto last = LastPhoneSubmission()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *last).count();
        // Example: a submission 50 seconds ago gives counter_ 50, and the button reads 请稍等(150).
        // Zero elapsed seconds, or 200 and more, do not resume the wait.
        if (elapsed >= 1 && elapsed < kSmsCountdownSeconds) {
            counter_ = static_cast<int>(elapsed);
            Item(kIdSmsPhone)->setEnabled(false);
            Item(kIdSmsSend)->setEnabled(false);
            Tick();  // the wait shows at once, not a second later
            timers_.SetTimer(kTimerCountdown, kTickMs);
        }
    }
}

void CDlgSmsSubscribe::Tick() {
    // Counter 0 to 199 shows the remaining seconds. At exactly 200 the button reads 重新发送, and it
    // and the phone field turn on again. The counter then reaches 201 and the timer stops, so a
    // full wait takes 201 ticks from 0.
    if (counter_ < kSmsCountdownSeconds) {
        ItemAs<QPushButton>(kIdSmsSend)->setText(
            QString::fromStdString(text::Format(texts::kWaitSeconds, kSmsCountdownSeconds - counter_)));
    } else if (counter_ == kSmsCountdownSeconds) {
        ItemAs<QPushButton>(kIdSmsSend)->setText(Q(texts::kResend));
        Item(kIdSmsSend)->setEnabled(true);
        Item(kIdSmsPhone)->setEnabled(true);
    }
    ++counter_;
    if (counter_ > kSmsCountdownSeconds) timers_.KillTimer(kTimerCountdown);
}

void CDlgSmsSubscribe::Send(int stage, std::string code) {
    PhoneOperation op;
    op.stage = stage;
    op.kind = kind_;
    op.phone = phone_;
    op.code = std::move(code);
    op.pathId = pathId_;
    // The queueing result is not checked; if nothing was queued, no result arrives and the
    // controls stay as they are.
    context_.QueuePhoneOperation(op, Handle());
}

void CDlgSmsSubscribe::OnSendPhone() {
    const std::string phone = ReadField(ItemAs<QLineEdit>(kIdSmsPhone)->text(), kSmsTextBytes);
    // Only an empty phone is refused here; any other text goes to the service.
    if (phone.empty()) {
        Box(texts::kPhoneWrong, texts::kCaptionError, ui::kMbOk | ui::kMbIconError);
        return;
    }
    counter_ = 0;
    Item(kIdSmsSend)->setEnabled(false);
    Tick();
    timers_.SetTimer(kTimerCountdown, kTickMs);
    step_ = 0;
    phone_ = phone;
    Send(0, {});
    // Stamped after queueing so that a reopened dialog picks up the wait.
    SetLastPhoneSubmission(Clock::now());
}

void CDlgSmsSubscribe::OnSubscribe() {
    // step_ is set before sending so that the reply is read as the code step.
    step_ = 1;
    Send(1, ReadField(ItemAs<QLineEdit>(kIdSmsCode)->text(), kSmsTextBytes));
}

void CDlgSmsSubscribe::OnOperationDone(int operation, int result) {
    // Other operations posted to this mailbox are ignored.
    if (operation != kOpPhone) return;
    if (step_ == 0) {
        if (result == 0) {
            Item(kIdSmsPhone)->setEnabled(false);
            Item(kIdSmsCode)->setEnabled(true);
            Item(kIdOk)->setEnabled(true);
        } else {
            // On failure the phone field stays editable, but the send button stays off until the
            // countdown ends.
            Box(texts::kSmsError, texts::kCaptionHint, kInfoBox);
        }
        return;
    }
    if (result == 0) {
        Item(kIdSmsPhone)->setEnabled(false);
        Item(kIdSmsCode)->setEnabled(false);
        Item(kIdOk)->setEnabled(false);
        Box(texts::kSubscribed, texts::kCaptionHint, kInfoBox);
        accept();
    } else {
        Box(texts::kCodeWrong, texts::kCaptionHint, kInfoBox);
    }
}

}  // namespace lintara::account
