#pragma once
// The message windows as the dispatch sees them: the pop-up view (a new CDlgHtmlNofity per
// notification) and the chat windows, one per watch, made when first needed. The dispatch calls
// both while it holds the session lock, shared, so nothing here takes that lock on those calls;
// the calls from the watch list and the tray (Open) come without it and take it.
//
// UI thread only.

#include <QPointer>

#include <cstdint>
#include <map>
#include <string>

#include "client/core/service/DisplayInterfaces.h"
#include "client/ui/watches/CDlgChat.h"
#include "client/ui/watches/MessageHooks.h"
#include "client/ui/watches/PopupTexts.h"
#include "platform/ui/DesktopNotifications.h"

namespace lintara::watches {

// A new message shows as a sliding pop-up, or, where a window cannot place itself (a Wayland
// session) or the settings say so, through the desktop's notification service with the same
// caption and lines and the actions "打开" and "更多…"; when no service answers, as a pop-up.
class PopupView : public client::IPopupView {
public:
    explicit PopupView(MessageHooks hooks = {}) : hooks_(std::move(hooks)) {}
    void SetHooks(MessageHooks hooks) { hooks_ = std::move(hooks); }
    void Show(const client::PopupRequest& request) override;

private:
    void ShowSliding(const PopupPage& page);
    void ShowThroughService(const client::PopupRequest& request, const PopupPage& page);

    MessageHooks hooks_;
    ui::DesktopNotifications service_;
};

class ChatWindows : public client::IChatView {
public:
    // owner: the main window; no chat window exists without it.
    void SetRegistry(client::KLoginRegistry* registry) { registry_ = registry; }
    void SetOwner(QWidget* owner) { owner_ = owner; }

    // The dispatch, under the session lock: the window of the watch (made hidden when new), the
    // line appended, flashed when not the active one. True when the window is visible.
    bool DeliverLine(uint64_t watchId, const std::u16string& nickName, const std::u16string& message) override;
    // The watch list's "chat_on_p" and the tray's pending chat record: shows the window and
    // flashes it when it is not the active one. False when the watch or the main window is missing.
    bool Open(uint64_t watchId);

    CDlgChat* Find(uint64_t watchId) const;
    // Closes for good the windows whose watch the main session no longer holds (deleted, or the
    // account changed): they would send on a path that is not the user's any more. Takes the
    // session lock, so the caller must not hold it.
    void CloseWindowsOfGoneWatches();
    // Destroys every chat window (the client's exit).
    void CloseAll();

private:
    // The window of a watch, made when missing; lockHeld: the caller holds the session lock.
    CDlgChat* WindowFor(uint64_t watchId, bool lockHeld);

    client::KLoginRegistry* registry_ = nullptr;
    QPointer<QWidget> owner_;
    std::map<uint64_t, QPointer<CDlgChat>> windows_;
};

}  // namespace lintara::watches
