/*
 * Turns dispatch requests into visible messages. PopupView::Show composes the page once, then
 * either hands it to the sliding CDlgHtmlNofity or to the desktop's notification service, which
 * falls back to the sliding pop-up when the service fails. ChatWindows keeps one window per watch
 * id in a map of QPointers and makes each one lazily in WindowFor, after reading the watch's name
 * under the watches mutex. A watch that has vanished takes its window with it, both on lookup and
 * in CloseWindowsOfGoneWatches, which collects ids under the session lock and deletes only after
 * releasing it.
 */
#include "client/ui/watches/MessageViews.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <mutex>
#include <optional>

#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/ui/watches/CDlgHtmlNofity.h"
#include "client/ui/watches/NotifyWay.h"
#include "client/ui/watches/PopupTexts.h"
#include "common/text/Utf.h"

namespace lintara::watches {

namespace {

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// The text of a piece of the pop-up's HTML, its "<br>"s as line ends.
QString PlainText(const std::u16string& html) {
    QTextDocument document;
    document.setHtml(Q(html));
    QString text = document.toPlainText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.trimmed();
}

// The setting is read on every call, so a changed NotifyStyle applies to the next message.
NotifyWay WayOfThisDesktop() {
    return PickNotifyWay(account::AppSettings().Current().notifyStyle, QGuiApplication::platformName().toStdString(),
                         qEnvironmentVariable("XDG_SESSION_TYPE").toStdString(),
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

}  // namespace

void PopupView::Show(const client::PopupRequest& request) {
    // Composed once, so the service path and its fallback show the same caption and lines.
    const PopupPage page = ComposePopup(request);
    if (WayOfThisDesktop() == NotifyWay::kDesktopService)
        ShowThroughService(request, page);
    else
        ShowSliding(page);
}

void PopupView::ShowSliding(const PopupPage& page) {
    // A null pointer when the page has no items, as with a summary, which gives the pop-up no
    // share text.
    ShareItems items(page.items.begin(), page.items.end());
    CDlgHtmlNofity::ShowNotification(hooks_, page.caption, page.text, page.details, page.watchId,
                                     items.empty() ? nullptr : &items, page.stayMs);
}

void PopupView::ShowThroughService(const client::PopupRequest& request, const PopupPage& page) {
    ui::DesktopNotification n;
    n.appName = QString::fromLatin1(kNotifyAppName);
    n.appIcon = QString::fromLatin1(kNotifyIcon);
    n.desktopEntry = QString::fromLatin1(kNotifyDesktopEntry);
    n.summary = Q(page.caption);
    n.body = PlainText(page.text);
    // The links follow after a newline only when they have text, so a page without links ends
    // without a blank line.
    if (const QString lines = PlainText(page.details); !lines.isEmpty()) n.body += QLatin1Char('\n') + lines;
    n.timeoutMs = page.stayMs;
    // "打开" where the pop-up's head names a watch whose page can open; "更多…" always. A click
    // on the notification itself does the first of them.
    const bool canOpen = request.form == client::PopupRequest::Form::kLinks && request.watchName.has_value();
    const std::string byDefault = canOpen ? kLinkOpenLink : kLinkMore;
    n.actions.emplace_back(QString::fromLatin1(kActionDefault), Q(canOpen ? kActionOpen : kActionMore));
    if (canOpen) n.actions.emplace_back(QString::fromLatin1(kLinkOpenLink), Q(kActionOpen));
    n.actions.emplace_back(QString::fromLatin1(kLinkMore), Q(kActionMore));
    service_.Notify(
        std::move(n),
        [hooks = hooks_, watchId = page.watchId, byDefault](const QString& key) {
            // Every key except "default" is already a page element id and passes through
            // unchanged.
            const std::string element = key == QLatin1String(kActionDefault) ? byDefault : key.toStdString();
            // Its actions offer no sharing: no share text.
            RunMessageCommand(hooks, element, watchId, {});
        },
        // No service on this desktop after all: the message still shows.
        [this, page] { ShowSliding(page); });
}

CDlgChat* ChatWindows::Find(uint64_t watchId) const {
    auto it = windows_.find(watchId);
    // QPointer yields null once Qt has destroyed the window, so an unknown id and a destroyed
    // window both give nullptr.
    return it == windows_.end() ? nullptr : it->second.data();
}

CDlgChat* ChatWindows::WindowFor(uint64_t watchId, bool lockHeld) {
    if (!registry_ || !owner_) return nullptr;
    std::optional<std::string> name;
    // The name is copied out while the watches mutex is held, so the record is not touched after
    // unlocking.
    auto lookUp = [&] {
        client::KLogin* main = registry_->Main();
        if (!main) return;
        std::lock_guard tables(main->WatchesMutex());
        if (const client::KWatchRecord* watch = main->Watches().Find(watchId)) name = watch->name;
    };
    // DeliverLine passes true, since the dispatch holds the session lock; Open passes false and
    // the lock is taken here, shared.
    if (lockHeld) {
        lookUp();
    } else {
        client::SharedSessionLock lock(registry_->Lock());
        lookUp();
    }
    CDlgChat* window = Find(watchId);
    // Also reached when there is no main session, because then lookUp finds no name.
    if (!name) {
        // The watch is gone: its window goes with it for good.
        if (window) window->deleteLater();
        // Also drops entries whose QPointer has already gone null.
        windows_.erase(watchId);
        return nullptr;
    }
    if (window) return window;
    // Owned by the main window (its Qt parent), as a window of its own.
    window = new CDlgChat(*registry_, watchId, owner_);
    window->Create();
    window->SetWatchName(text::Utf8ToUtf16(*name));
    // Kept as a QPointer: if Qt deletes the window along with its parent, the entry reads null
    // rather than dangling.
    windows_[watchId] = window;
    return window;
}

bool ChatWindows::DeliverLine(uint64_t watchId, const std::u16string& nickName, const std::u16string& message) {
    CDlgChat* window = WindowFor(watchId, true);
    if (!window) return false;
    window->FlashIfInactive();
    window->AppendLine(nickName, message);
    // The window is never shown here, so a window made by this call returns false until Open shows
    // it.
    return window->isVisible();
}

bool ChatWindows::Open(uint64_t watchId) {
    CDlgChat* window = WindowFor(watchId, false);
    if (!window) return false;
    if (!window->isVisible()) window->show();
    window->FlashIfInactive();
    return true;
}

void ChatWindows::CloseWindowsOfGoneWatches() {
    // Skips the lock entirely when no windows exist.
    if (!registry_ || windows_.empty()) return;
    std::vector<uint64_t> gone;
    {
        client::SharedSessionLock lock(registry_->Lock());
        client::KLogin* main = registry_->Main();
        // Left unlocked when there is no main session; every window then counts as gone.
        std::unique_lock<std::recursive_mutex> tables;
        if (main) tables = std::unique_lock(main->WatchesMutex());
        for (const auto& [id, window] : windows_)
            if (!window || !main || !main->Watches().Find(id)) gone.push_back(id);
    }
    // Deleting after the locked block keeps the lock's hold short and avoids erasing from windows_
    // while iterating it.
    for (uint64_t id : gone) {
        if (CDlgChat* window = Find(id)) {
            window->hide();
            window->deleteLater();
        }
        windows_.erase(id);
    }
}

// deleteLater defers destruction to the event loop, while the map is cleared at once, so Find
// returns nullptr right away.
void ChatWindows::CloseAll() {
    for (auto& [id, window] : windows_)
        if (window) window->deleteLater();
    windows_.clear();
}

}  // namespace lintara::watches
