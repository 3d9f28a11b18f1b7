/*
 * Implements the shared account helpers. Runner queueing prefers the context's own queue over the
 * process's. QueuePhoneOperation builds a phone subscription runner, ReadField reads byte-limited
 * UTF-8 from fields, and the dialog base's mailbox forwards results to OnOperationDone. Controls
 * are created through AddControl under an id, so later code can find them by that id.
 */
#include "client/ui/account/AccountWindows.h"

#include "client/core/service/KRunner.h"
#include "client/core/service/WatchOperations.h"
#include "client/core/service/WatchRowTable.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::account {

bool AccountContext::Queue(std::unique_ptr<client::KRunner> runner) const {
    if (queueRunner) return queueRunner(std::move(runner));
    return client::QueueRunner(std::move(runner));
}

bool AccountContext::QueuePhoneOperation(const PhoneOperation& op, ui::TargetHandle owner) const {
    // Without a session registry nothing is queued and false comes back, so no result message will
    // follow.
    if (!registry) return false;
    std::shared_ptr<client::WatchRowTable> rows = watchRows ? watchRows : std::make_shared<client::WatchRowTable>();
    std::optional<client::WatchListItem> key;
    // Only an operation for one watch carries pathId; when a key is found the runner gets 0 and
    // the key, otherwise -1 and kNoListItem.
    if (op.pathId) key = rows->KeyOf(*op.pathId);
    auto runner = std::make_unique<client::KSubscribePath>(*registry, nullptr, std::move(owner), rows, key ? 0 : -1,
                                                           key.value_or(client::kNoListItem), op.stage, op.kind);
    runner->SetPhoneNumber(op.phone);
    runner->SetVerifyCode(op.code);
    return Queue(std::move(runner));
}

std::string ReadField(const QString& text, int maxBytes) {
    std::string bytes = text.toStdString();
    // Example: ten three-byte Chinese characters (30 bytes) with maxBytes 29. bytes[29] and
    // bytes[28] are continuation bytes and bytes[27] starts a character, so the result is 27
    // bytes, nine whole characters.
    if (static_cast<int>(bytes.size()) <= maxBytes) return bytes;
    size_t cut = static_cast<size_t>(maxBytes);
    // Never end inside a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.resize(cut);
    return bytes;
}

std::u16string U16(const std::string& utf8) { return text::Utf8ToUtf16(utf8); }

AccountDialog::AccountDialog(std::u16string_view title, QSize size, QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent), mail_([this](ui::PostedMessage& m) { OnMessage(m); }) {
    setFont(ui::Fonts().normal);
    setModal(true);
    SetTitle(title);
    setFixedSize(size);
}

void AccountDialog::OnMessage(ui::PostedMessage& m) {
    if (m.id == ui::kMsgOperationDone) OnOperationDone(static_cast<int>(m.wParam), static_cast<int>(m.lParam));
}

void AccountDialog::OnInitDialog() {
    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonClose);
}

int AccountDialog::Box(std::u16string_view text, std::u16string_view caption, unsigned style) {
    return ui::ShowMessageBox(this, std::u16string(text), std::u16string(caption), style);
}

QLabel* AccountDialog::AddLabel(int id, std::u16string_view text, QRect at, Qt::Alignment align) {
    auto* label = AddControl<QLabel>(id, Q(text));
    label->setGeometry(at);
    label->setAlignment(align);
    return label;
}

QLineEdit* AccountDialog::AddEdit(int id, QRect at, bool hidden) {
    auto* edit = AddControl<QLineEdit>(id);
    edit->setGeometry(at);
    if (hidden) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton* AccountDialog::AddButton(int id, std::u16string_view text, QRect at, std::function<void()> onClick) {
    auto* button = AddControl<QPushButton>(id, Q(text));
    button->setGeometry(at);
    // QDialog makes push buttons auto-default, so Enter would press whichever one has focus; with
    // this off, Enter reaches a button only when it is explicitly set as default.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [fn = std::move(onClick)] { fn(); });
    return button;
}

}  // namespace lintara::account
