#pragma once
// The tray icon as the shell sees it: one icon with a tip, switched between icons by resource
// number, reporting clicks to its owner as message 1055 (wParam = icon identifier, lParam =
// the mouse event) and the tray's return as kMsgTaskbarCreated. The Qt implementation sits on
// QSystemTrayIcon; TrayRecorder stands in where no tray exists (offscreen tests, bare X).

#include <mutex>
#include <string>
#include <vector>

#include "platform/messages/Messages.h"

class QMenu;  // the tray's menu is a widget; this layer only passes it on

namespace lintara::ui {

// Mouse events carried in lParam of message 1055.
inline constexpr long kTrayLeftButtonDown = 513;
inline constexpr long kTrayRightButtonDown = 516;
inline constexpr long kTrayContextMenu = 123;
// Posted to the owner when a tray appears again after it was gone (a restarted panel).
inline constexpr unsigned kMsgTaskbarCreated = 0xC0DE;

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Where clicks go: message 1055 with wParam = iconId.
    virtual void SetOwner(TargetHandle owner, int iconId) = 0;
    // Adds (or adds again) the icon with its tip; false when no tray can take it.
    virtual bool Add(int iconResource, const std::u16string& tip) = 0;
    virtual void SetIcon(int iconResource) = 0;
    virtual void Remove() = 0;
    // The menu that belongs to the icon itself: a panel that only shows the menu it was given
    // (a StatusNotifierItem host) shows this one, and a tray that opens it by itself reports
    // no context-menu click. Null takes it back; the caller keeps it alive while it is set.
    virtual void SetContextMenu(QMenu* menu) = 0;
};

// Records what the shell asked of the tray; tests post clicks themselves.
class TrayRecorder : public TrayIcon {
public:
    void SetOwner(TargetHandle owner, int iconId) override;
    bool Add(int iconResource, const std::u16string& tip) override;
    void SetIcon(int iconResource) override;
    void Remove() override;
    void SetContextMenu(QMenu* menu) override;

    bool Shown() const;
    QMenu* ContextMenu() const;
    int Icon() const;
    std::u16string Tip() const;
    int AddCount() const;
    // Every icon shown, in order (Add and SetIcon both count).
    std::vector<int> IconHistory() const;
    // What a click on the icon would do: post 1055 to the owner.
    void Click(long mouseEvent) const;
    // What a returning tray would do.
    void TrayReturned() const;

private:
    mutable std::mutex mutex_;
    TargetHandle owner_;
    int iconId_ = 0;
    bool shown_ = false;
    int icon_ = 0;
    int adds_ = 0;
    std::u16string tip_;
    std::vector<int> history_;
    QMenu* menu_ = nullptr;
};

}  // namespace lintara::ui
