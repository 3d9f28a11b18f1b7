#pragma once
// The chat window of one watch ("开会"): the conversation, the line being typed, the user's
// nickname for this window and the "不提示开会消息" setting. Lines typed here go to the service
// with a KChatPoster (one at a time); lines of other users are appended by ChatWindows, also
// while the window is hidden. Closing hides it; ChatWindows destroys it for good.
//
// UI thread only. The send checks the login under the session lock, shared, and never holds it
// while the request runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/ui/skin/KSkinDlg.h"
#include "platform/ui/QtMessageTarget.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::watches {

class CDlgChat : public KSkinDlg<ui::Dialog> {
public:
    CDlgChat(client::KLoginRegistry& registry, uint64_t pathId, QWidget* parent = nullptr);
    ~CDlgChat() override;

    void OnInitDialog() override;
    // The caption with the watch's name.
    void SetWatchName(const std::u16string& name);

    // A conversation line: "%H:%M:%S " + name + ":\r\n" + text + "\r\n", at the end, scrolled to.
    void AppendLine(const std::u16string& name, const std::u16string& text);
    // "发送" or Enter.
    void OnSend();
    // Once (for a line) and whenever the window is shown: flash it when it is not the active one.
    void FlashIfInactive();

    uint64_t PathId() const { return pathId_; }
    const std::u16string& Conversation() const { return conversation_; }
    ui::TargetHandle Handle() const { return mail_.Handle(); }
    QTextEdit* Input() const { return input_; }
    QLineEdit* NickName() const { return nick_; }
    QPushButton* SendButton() const { return send_; }
    QCheckBox* DisableChatBox() const { return disableChat_; }
    int FlashCount() const { return flashes_; }
    // The clock for the line's time (tests fix it).
    void SetTimeText(std::function<std::u16string()> now) { now_ = std::move(now); }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnMessage(ui::PostedMessage& m);
    void OnSendDone(int status);

    client::KLoginRegistry& registry_;
    uint64_t pathId_;
    ui::QtMessageTarget mail_;
    QTextEdit* conversationView_ = nullptr;
    QTextEdit* input_ = nullptr;
    QLineEdit* nick_ = nullptr;
    QCheckBox* disableChat_ = nullptr;
    QPushButton* send_ = nullptr;
    std::u16string conversation_;
    std::function<std::u16string()> now_;
    int flashes_ = 0;
    std::optional<int> settingsListener_;
};

}  // namespace lintara::watches
