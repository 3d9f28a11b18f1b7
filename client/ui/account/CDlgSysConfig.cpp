/*
 * Edits the proxy, the message filter, the misc switches, the popup stay time and the notify
 * style. OnInitDialog fills the controls from the store's current settings and reads autostart
 * from the registry. OnConfirm validates, writes every field in one UpdateCurrent call, pushes the
 * proxy to the engine and saves the configuration. It changes autostart only when the box no
 * longer matches the state found at opening. ApplyProxyFieldRule keeps the host and port edits
 * enabled only for the custom proxy, both on radio clicks and after loading.
 */
#include "client/ui/account/CDlgSysConfig.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>

#include <cstdlib>
#include <memory>

#include "client/core/account/Autostart.h"
#include "client/ui/account/EngineProxy.h"
#include "client/ui/account/AccountTexts.h"
#include "common/text/TextUtil.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Controls.h"

namespace lintara::account {
namespace {

struct Flag {
    int id;
    const char16_t* text;
};
// The order sets each box's place in the grid: entry i goes to column i % 2 and row i / 2, so the
// six boxes fill three rows; kIdNoAutostart, entry 4, lands at x 28, y 314.
constexpr Flag kFlags[] = {
    {kIdAutoUpgrade, texts::kAutoUpgrade},        {kIdDisablePopup, texts::kDisablePopup},
    {kIdDisableChat, texts::kDisableChat},        {kIdDisableIconBlink, texts::kDisableIconBlink},
    {kIdNoAutostart, texts::kNoAutostart},        {kIdDisableSound, texts::kDisableSound},
};

// The number at the start of a text, as a signed 32-bit value (atoi's reading); none when the
// text does not start with one or it leaves the range.
std::optional<int> ReadInt(const QString& text) {
    bool ok = false;
    // The trimmed text must parse whole as a number; values outside 32 bits, such as 3000000000,
    // give none rather than a wrapped int.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

CDlgSysConfig::CDlgSysConfig(SettingsStore& store, registry::Registry& reg, std::filesystem::path program,
                             std::filesystem::path autostartDir, QWidget* parent)
    : AccountDialog(texts::kSettingsTitle, QSize(470, 486), parent), store_(store), reg_(reg),
      program_(std::move(program)), autostartDir_(std::move(autostartDir)) {
    AddControl<ui::GroupLine>(kIdProxyHeading, Q(texts::kProxyHeading))->setGeometry(16, 40, 438, 22);
    // Passed from the unique_ptr to the dialog as its QObject parent, which deletes it together
    // with the dialog.
    auto groupOwner = std::make_unique<QButtonGroup>();
    groupOwner->setParent(this);
    QButtonGroup* group = groupOwner.release();  // the dialog owns it
    auto radio = [&](int id, std::u16string_view text, QRect at) {
        auto* r = AddControl<QRadioButton>(id, Q(text));
        r->setGeometry(at);
        // Each radio joins the group under its control id, which makes the three mutually
        // exclusive.
        group->addButton(r, id);
        connect(r, &QRadioButton::clicked, this, [this] { ApplyProxyFieldRule(); });
    };
    radio(kIdProxyDirect, texts::kProxyDirect, QRect(28, 66, 140, 24));
    radio(kIdProxySystem, texts::kProxySystem, QRect(176, 66, 150, 24));
    radio(kIdProxyCustom, texts::kProxyCustom, QRect(28, 92, 200, 24));
    AddLabel(-1, texts::kProxyHostLabel, QRect(28, 120, 90, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdProxyHost, QRect(120, 120, 170, 26));
    AddLabel(-1, texts::kProxyPortLabel, QRect(298, 120, 60, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdProxyPort, QRect(360, 120, 80, 26));

    AddControl<ui::GroupLine>(kIdFilterHeading, Q(texts::kFilterHeading))->setGeometry(16, 156, 438, 22);
    AddLabel(-1, texts::kFilterLabel, QRect(28, 182, 90, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdFilterText, QRect(120, 182, 320, 26));
    auto* note = AddLabel(-1, texts::kFilterNote, QRect(120, 210, 320, 20));
    QPalette pal = note->palette();
    pal.setColor(QPalette::WindowText, QColor(0x50, 0x60, 0x70));
    note->setPalette(pal);

    AddControl<ui::GroupLine>(kIdMiscHeading, Q(texts::kMiscHeading))->setGeometry(16, 236, 438, 22);
    int i = 0;
    for (const Flag& f : kFlags) {
        auto* box = AddControl<QCheckBox>(f.id, Q(f.text));
        box->setGeometry(28 + (i % 2) * 210, 262 + (i / 2) * 26, 200, 24);
        ++i;
    }
    AddLabel(-1, texts::kStayLabel, QRect(28, 344, 100, 26), Qt::AlignRight | Qt::AlignVCenter);
    // Read later through ItemAs<QLineEdit>, so the number edit must be a QLineEdit.
    AddControl<ui::NumberEdit>(kIdPopupWait)->setGeometry(130, 344, 80, 26);
    AddLabel(-1, texts::kSeconds, QRect(216, 344, 30, 26));
    AddLabel(-1, texts::kNotifyStyleLabel, QRect(28, 378, 100, 26), Qt::AlignRight | Qt::AlignVCenter);
    auto* styles = AddControl<QComboBox>(kIdNotifyStyle);
    for (const char16_t* style : texts::kNotifyStyles) styles->addItem(Q(style));
    styles->setGeometry(130, 378, 230, 26);
    // The only default button, so Enter confirms.
    AddButton(kIdOk, texts::kOk, QRect(268, 416, 86, 28), [this] { OnConfirm(); })->setDefault(true);
    AddButton(kIdCancel, texts::kCancel, QRect(362, 416, 86, 28), [this] { reject(); });
}

int CDlgSysConfig::ProxyTypeChosen() const {
    if (ItemAs<QRadioButton>(kIdProxySystem)->isChecked()) return kProxySystem;
    if (ItemAs<QRadioButton>(kIdProxyCustom)->isChecked()) return kProxyCustom;
    return kProxyDirect;
}

void CDlgSysConfig::ApplyProxyFieldRule() {
    const bool custom = ProxyTypeChosen() == kProxyCustom;
    Item(kIdProxyHost)->setEnabled(custom);
    Item(kIdProxyPort)->setEnabled(custom);
}

void CDlgSysConfig::OnInitDialog() {
    AccountDialog::OnInitDialog();
    const KSettings s = store_.Current();
    // Any stored proxy type other than system or custom shows as direct.
    const int type = s.proxyType == kProxySystem || s.proxyType == kProxyCustom ? s.proxyType : kProxyDirect;
    ItemAs<QRadioButton>(type == kProxySystem ? kIdProxySystem : type == kProxyCustom ? kIdProxyCustom : kIdProxyDirect)
        ->setChecked(true);
    ItemAs<QCheckBox>(kIdAutoUpgrade)->setChecked(true);  // whatever was stored
    ItemAs<QCheckBox>(kIdDisablePopup)->setChecked(s.disablePopup != 0);
    ItemAs<QCheckBox>(kIdDisableChat)->setChecked(s.disableChat != 0);
    ItemAs<QCheckBox>(kIdDisableIconBlink)->setChecked(s.disableIconBlink != 0);
    ItemAs<QCheckBox>(kIdDisableSound)->setChecked(s.disableMsgSound != 0);
    // Autostart is taken from the registry, not from KSettings, and remembered so that OnConfirm
    // writes only a change.
    autostartAtOpening_ = AutostartPresent(reg_);
    ItemAs<QCheckBox>(kIdNoAutostart)->setChecked(!autostartAtOpening_);
    if (s.proxyHost && !s.proxyHost->empty()) ItemAs<QLineEdit>(kIdProxyHost)->setText(QString::fromStdString(*s.proxyHost));
    // A port of 0, or an empty host or filter, leaves its field blank.
    if (s.proxyPort != 0) ItemAs<QLineEdit>(kIdProxyPort)->setText(QString::number(s.proxyPort));
    if (s.filterText && !s.filterText->empty()) ItemAs<QLineEdit>(kIdFilterText)->setText(Q(*s.filterText));
    ItemAs<QLineEdit>(kIdPopupWait)->setText(QString::number(s.popupWait));
    const bool knownStyle = s.notifyStyle >= kNotifyAuto && s.notifyStyle <= kNotifyDesktopService;
    // setCurrentIndex with a kNotify value relies on those values matching the combo's indices; an
    // unknown stored value shows the automatic item.
    ItemAs<QComboBox>(kIdNotifyStyle)->setCurrentIndex(knownStyle ? s.notifyStyle : kNotifyAuto);
    // Runs after the radios are set so that the host and port edits match the loaded type.
    ApplyProxyFieldRule();
}

void CDlgSysConfig::OnConfirm() {
    constexpr unsigned kInfoBox = ui::kMbOk | ui::kMbIconInformation;
    // A stay time out of range keeps the dialog open and saves nothing.
    std::optional<int> stay = ReadInt(ItemAs<QLineEdit>(kIdPopupWait)->text());
    // Missing, non-numeric and out-of-range input all show the same range text.
    if (!stay || *stay < kMinStaySeconds || *stay > kMaxStaySeconds) {
        Box(U16(text::Format(texts::kStayRange, kMinStaySeconds, kMaxStaySeconds)), texts::kCaptionHint, kInfoBox);
        return;
    }
    const int type = ProxyTypeChosen();
    // An empty or unreadable port becomes 0.
    const int port = ReadInt(ItemAs<QLineEdit>(kIdProxyPort)->text()).value_or(0);
    const std::string host = ReadField(ItemAs<QLineEdit>(kIdProxyHost)->text(), kProxyHostBytes);
    // Host and port are checked only for a custom proxy, but they are saved for every type.
    if (type == kProxyCustom) {
        // A host starting with '0' is refused before the port is looked at; an empty host passes
        // this check.
        const std::u16string refusal = !host.empty() && host[0] == '0' ? texts::kBadProxyHost
                                       : port <= 0                    ? texts::kBadProxyPort
                                                                      : std::u16string();
        if (!refusal.empty()) {
            Box(refusal, texts::kCaptionError, kInfoBox);
            // After a refusal the dialog closes through reject(), and nothing is saved.
            reject();
            return;
        }
    }
    const QString filter = ItemAs<QLineEdit>(kIdFilterText)->text();
    auto checked = [this](int id) { return ItemAs<QCheckBox>(id)->isChecked() ? 1 : 0; };
    // All fields change in this one call; the filter is stored as UTF-16 without a byte limit.
    store_.UpdateCurrent([&](KSettings& s) {
        s.SetFilterText(filter.toStdU16String());
        s.proxyType = type;
        s.proxyHost = host;
        s.proxyPort = port;
        s.autoUpgrade = checked(kIdAutoUpgrade);
        s.disablePopup = checked(kIdDisablePopup);
        s.disableChat = checked(kIdDisableChat);
        s.disableIconBlink = checked(kIdDisableIconBlink);
        s.disableMsgSound = checked(kIdDisableSound);
        s.popupWait = *stay;
        s.notifyStyle = ItemAs<QComboBox>(kIdNotifyStyle)->currentIndex();
    });
    // Comes after the update so the engine gets the new proxy, and before the configuration is
    // saved.
    ApplyProxyChoiceToEngine(store_.ApplyProxy());
    store_.SaveAppConfig();
    const bool wantAutostart = !checked(kIdNoAutostart);
    // No registry write happens when the box still matches the state found at opening.
    if (wantAutostart != autostartAtOpening_) SetAutostart(reg_, wantAutostart, program_, autostartDir_);
    accept();
}

}  // namespace lintara::account
