/*
 * Runs one feed-token request at a time. Copy and Reset go through Start, which checks that the
 * main session is logged in, records the request's purpose in pending_, and queues a KFeedToken
 * runner. Finish later reads the token the session now holds, builds the feed address for the
 * pending path, and puts it on the clipboard. pending_ is the only state the two halves share, and
 * Busy reports it.
 */
#include "client/ui/account/FeedAddressCopy.h"

#include "client/core/service/AccountRunners.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/ui/account/AccountTexts.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Clipboard.h"

namespace lintara::account {
namespace {

constexpr unsigned kInfoBox = ui::kMbOk | ui::kMbIconInformation;

void Tell(QWidget* window, const char16_t* text) { ui::ShowMessageBox(window, text, texts::kCaptionHint, kInfoBox); }

}  // namespace

bool FeedAddressCopy::Copy(QWidget* window, ui::TargetHandle owner, std::optional<uint64_t> pathId) {
    return Start(window, std::move(owner), Pending{pathId, false});
}

// Declining counts as handled: true is returned with no request started.
bool FeedAddressCopy::Reset(QWidget* window, ui::TargetHandle owner) {
    // No is the default: a reset cannot be taken back.
    if (ui::ShowMessageBox(window, texts::kFeedResetQuestion, texts::kCaptionHint,
                           ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2) != ui::kIdYes)
        return true;
    return Start(window, std::move(owner), Pending{std::nullopt, true});
}

bool FeedAddressCopy::Start(QWidget* window, ui::TargetHandle owner, Pending pending) {
    // One at a time: a second click while the first is under way would only repeat it.
    if (pending_) return true;
    bool loggedIn = false;
    if (registry_) {
        client::SharedSessionLock lock(registry_->Lock());
        loggedIn = registry_->Main() && registry_->Main()->LoggedIn();
    }
    if (!loggedIn) {
        Tell(window, texts::kNotLoggedInRetry);
        return false;
    }
    // Reset again below when the queue refuses the runner, so Busy does not stay true with nothing
    // running.
    pending_ = pending;
    if (queue_ && queue_(std::make_unique<KFeedToken>(*registry_, std::move(owner), pending.reset))) return true;
    pending_.reset();
    Tell(window, texts::kNotLoggedInRetry);
    return false;
}

void FeedAddressCopy::Finish(QWidget* window, int result) {
    // A result with nothing pending, or a second result for the same request, is ignored.
    if (!pending_) return;
    const Pending pending = *pending_;
    pending_.reset();
    std::string token;
    // A failed request leaves the token empty, as does a main session without one; both end in the
    // failure message.
    if (result == 0 && registry_) {
        client::SharedSessionLock lock(registry_->Lock());
        if (client::KLogin* main = registry_->Main()) token = main->Figures().feedToken;
    }
    if (token.empty()) {
        Tell(window, pending.reset ? texts::kFeedResetFailed : texts::kFeedFailed);
        return;
    }
    if (!ui::SetClipboardText(text::Utf8ToUtf16(client::FeedUrl(token, pending.pathId)))) {
        Tell(window, texts::kFeedNoClipboard);
        return;
    }
    // Example: a reset reports the reset text whatever the pathId. A copy with a pathId reports
    // the single-watch text, and one without it the all-watches text.
    Tell(window, pending.reset ? texts::kFeedResetDone : pending.pathId ? texts::kFeedCopied : texts::kFeedAllCopied);
}

}  // namespace lintara::account
