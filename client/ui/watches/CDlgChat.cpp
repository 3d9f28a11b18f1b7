/*
 * Runs one watch's chat window. OnInitDialog lays out the conversation view, the nickname row with
 * the disable-chat box, the input and the buttons. OnSend hands each typed line to a KChatPoster
 * queued on a runner. The poster's answer comes back as a message posted to mail_, and OnMessage
 * passes it to OnSendDone, which unlocks the input. A settings listener posts a second message so
 * the checkbox follows the shared disableChat value. Every line, the user's own or another user's,
 * goes through AppendLine. Closing or rejecting the window only hides it.
 */
#include "client/ui/watches/CDlgChat.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextEdit>

#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/watches/KChatPoster.h"
#include "client/ui/account/CaptionLinks.h"
#include "client/ui/watches/MessageTexts.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::watches {
namespace {

using ui::Q;

constexpr int kMargin = 10;
constexpr int kCaptionBand = 30;
constexpr int kBottomBand = 31;
// Duration in milliseconds handed to QApplication::alert for each flash.
constexpr int kFlashMs = 600;

// Gives a text edit the chat font size and the given background colour, and turns off rich text so
// pasted markup lands as plain text. It returns the same pointer so it can wrap AddControl
// directly.
QTextEdit* MakeEdit(QTextEdit* edit, QRgb background) {
    QFont font = ui::Fonts().normal;
    font.setPixelSize(kChatFontPixels);
    edit->setFont(font);
    edit->setAcceptRichText(false);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, QColor(background));
    edit->setPalette(pal);
    return edit;
}

}  // namespace

// mail_ turns messages posted to Handle() into OnMessage calls. The default clock formats the
// local time with a trailing space ("HH:mm:ss "), so AppendLine can put the name straight after
// it; SetTimeText replaces this clock.
CDlgChat::CDlgChat(client::KLoginRegistry& registry, uint64_t pathId, QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent),
      registry_(registry),
      pathId_(pathId),
      mail_([this](ui::PostedMessage& m) { OnMessage(m); }),
      now_([] { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")).toStdU16String(); }) {
    // A window of its own beside the main window, not a part of it.
    setWindowFlag(Qt::Window);
}

// The listener exists only once OnInitDialog has run, so a window that was never initialised has
// nothing to unregister.
CDlgChat::~CDlgChat() {
    if (settingsListener_) account::AppSettings().RemoveChangeListener(*settingsListener_);
}

void CDlgChat::OnInitDialog() {
    setFont(ui::Fonts().normal);
    SetTitle(kChatTitle);
    resize(kChatWidth, kChatHeight);
    // The layout is computed from the bottom up: the buttons sit 34 px above the bottom band, the
    // 80 px input ends 8 px above them, and the nick row is 32 px above the input. With a height
    // of 400 this gives buttonsY 335, inputTop 247 and nickTop 215.
    const int W = kChatWidth, H = kChatHeight;
    const int buttonsY = H - kBottomBand - 34;
    const int inputTop = buttonsY - 8 - 80;
    const int nickTop = inputTop - 32;

    conversationView_ = MakeEdit(AddControl<QTextEdit>(kIdConversation), kConversationBackground);
    conversationView_->setReadOnly(true);
    // The view starts 8 px under the caption band and stops 8 px above the nick row, hence the 16
    // taken from its height.
    conversationView_->setGeometry(kMargin, kCaptionBand + 8, W - 2 * kMargin, nickTop - kCaptionBand - 16);

    auto* label = AddControl<QLabel>(kIdNickLabel, Q(kNickLabel));
    label->setGeometry(kMargin, nickTop, 64, 24);
    nick_ = AddControl<QLineEdit>(kIdNickName);
    nick_->setGeometry(kMargin + 66, nickTop, 150, 24);
    // The default nickname puts a random number below kNickNumberLimit into kNickFormat,
    // zero-padded to six decimal digits, so 42 becomes "000042".
    nick_->setText(Q(kNickFormat).arg(QRandomGenerator::global()->bounded(kNickNumberLimit), 6, 10, QLatin1Char('0')));
    disableChat_ = AddControl<QCheckBox>(kIdDisableChat, Q(kDisableChatText));
    disableChat_->setGeometry(W - kMargin - 150, nickTop, 150, 24);
    disableChat_->setChecked(account::AppSettings().Current().disableChat != 0);
    // The settings dialog (and a login reading the account's values) change the same value: the
    // box follows, so a later click never writes back what it showed before.
    settingsListener_ = account::AppSettings().AddChangeListener(
        [handle = Handle()] { handle.Post(kMsgChatSettingsChanged); });
    // Only user clicks reach this handler; the listener's setChecked does not emit clicked, so
    // syncing the box never writes the setting back or saves it again.
    connect(disableChat_, &QCheckBox::clicked, this, [](bool checked) {
        account::AppSettings().UpdateCurrent([checked](account::KSettings& s) { s.disableChat = checked ? 1 : 0; });
        account::SaveSettings();
    });

    input_ = MakeEdit(AddControl<QTextEdit>(kIdChatInput), kInputBackground);
    input_->setGeometry(kMargin, inputTop, W - 2 * kMargin, 80);
    // The filter lets Enter in the input send the line instead of inserting a newline; see
    // eventFilter.
    input_->installEventFilter(this);

    send_ = AddControl<QPushButton>(kIdSend, Q(kTextSend));
    send_->setGeometry(W - kMargin - 2 * 84 - 8, buttonsY, 84, 28);
    send_->setDefault(true);
    auto* close = AddControl<QPushButton>(kIdChatClose, Q(kTextClose));
    close->setGeometry(W - kMargin - 84, buttonsY, 84, 28);
    // Close is kept from becoming the default button, so Enter never closes the window.
    close->setAutoDefault(false);
    connect(send_, &QPushButton::clicked, this, [this] { OnSend(); });
    connect(close, &QPushButton::clicked, this, [this] { hide(); });

    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonClose);
    RouteCaptionLinks(Caption());
    // The window is centred on the primary screen's available area and stays where it is when
    // there is no screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CDlgChat::SetWatchName(const std::u16string& name) {
    SetTitle(name + u" " + kChatTitle);
}

void CDlgChat::AppendLine(const std::u16string& name, const std::u16string& text) {
    // The line is built as time, name, colon, CRLF, text, CRLF. For example, with a time of
    // "10:20:30 ", name "A" and text "hi", the line is "10:20:30 A:\r\nhi\r\n". conversation_
    // keeps the CRs.
    const std::u16string line = now_() + name + u":\r\n" + text + u"\r\n";
    conversation_ += line;
    QString shown = Q(line);
    // The view receives only the LF line breaks; the CRs stay only in conversation_.
    shown.remove(QLatin1Char('\r'));
    QTextCursor end(conversationView_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
    // After each insert the view jumps to the bottom, so the newest line is always in sight.
    conversationView_->verticalScrollBar()->setValue(conversationView_->verticalScrollBar()->maximum());
}

void CDlgChat::FlashIfInactive() {
    // Nothing happens while the window is active; flashes_ counts only the alerts actually raised.
    if (isActiveWindow()) return;
    ++flashes_;
    QApplication::alert(this, kFlashMs);
}

void CDlgChat::OnSend() {
    // At most kChatReadLine characters are read, and the limit check then compares that text with
    // kChatMaxLine.
    const QString line = input_->toPlainText().left(kChatReadLine);
    if (line.size() > kChatMaxLine) {
        ui::ShowMessageBox(this, kLineTooLong);
        return;
    }
    const QString nick = nick_->text().left(kChatReadNick);
    if (nick.size() > kChatMaxNick) {
        ui::ShowMessageBox(this, kNickTooLong);
        return;
    }
    // The poster is built before the login check; when the user is not logged in it is simply
    // dropped at the end of the function.
    auto poster = std::make_unique<KChatPoster>(registry_, Handle(), line.toStdString(), nick.toStdString(), pathId_);
    bool loggedIn = false;
    {
        // The shared session lock is held only to read the login state and is released before
        // anything is queued.
        client::SharedSessionLock lock(registry_.Lock());
        client::KLogin* main = registry_.Main();
        loggedIn = main && main->LoggedIn();
    }
    std::u16string note;
    if (loggedIn) {
        input_->setReadOnly(true);
        send_->setEnabled(false);
        // While the post runs, the input is read-only and Send is disabled. If the runner refuses
        // the poster, the failure goes through the same OnSendDone path, which shows the error and
        // unlocks the input.
        if (!client::QueueRunner(std::move(poster))) OnSendDone(static_cast<int>(client::ChatResult::kPostFailed));
    } else {
        note = kNotLoggedIn;
    }
    // The user's own line is appended in both cases: after a post is queued, and before the
    // not-logged-in box is shown.
    AppendLine(kSelfName, line.toStdU16String());
    if (!note.empty()) ui::ShowMessageBox(this, note);
}

void CDlgChat::OnMessage(ui::PostedMessage& m) {
    // Operation-done messages carry the command in wParam and the status in lParam; only the chat
    // command's answers end a send.
    if (m.id == ui::kMsgOperationDone && m.wParam == protocol::cmd::kChat) OnSendDone(static_cast<int>(m.lParam));
    // disableChat_ is null until OnInitDialog has run.
    if (m.id == kMsgChatSettingsChanged && disableChat_)
        disableChat_->setChecked(account::AppSettings().Current().disableChat != 0);
}

void CDlgChat::OnSendDone(int status) {
    // Status 0 clears the input for the next line. On any other status the text is kept, so the
    // user can send it again.
    if (status == 0) {
        input_->clear();
        input_->setFocus();
    } else {
        ui::ShowMessageBox(this, kSendFailed);
    }
    input_->setReadOnly(false);
    send_->setEnabled(true);
}

bool CDlgChat::eventFilter(QObject* watched, QEvent* e) {
    // Enter in the input sends, as the dialog's default button would; Shift+Enter breaks the line.
    if (watched == input_ && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Return and keypad Enter without Shift are consumed even while Send is disabled, so no
        // stray newline gets into a line whose send is still running.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            if (send_->isEnabled()) OnSend();
            return true;
        }
    }
    return KSkinDlg<ui::Dialog>::eventFilter(watched, e);
}

void CDlgChat::keyPressEvent(QKeyEvent* e) {
    // Enter anywhere else in the dialog also sends, rather than going to the base dialog's
    // handling.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (send_->isEnabled()) OnSend();
        return;
    }
    KSkinDlg<ui::Dialog>::keyPressEvent(e);
}

void CDlgChat::closeEvent(QCloseEvent* e) {
    // Ignoring the close event keeps the widget and its conversation alive; the window is only
    // hidden.
    e->ignore();
    hide();
}

// Rejecting hides the window instead of ending the dialog with a result.
void CDlgChat::reject() { hide(); }

}  // namespace lintara::watches
