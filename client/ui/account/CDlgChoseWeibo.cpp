/*
 * Builds a microblog service's share address from three parts: the host (the configured value or a
 * built-in default), a fixed path, and a query carrying the app key and the URL-encoded text. Lays
 * out the share window, whose two buttons each open that address in the browser and close the
 * window. edit_ exists only after OnInitDialog, so SetText and Text depend on it having run.
 */
#include "client/ui/account/CDlgChoseWeibo.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "client/core/account/CURLEncode.h"
#include "client/core/account/SettingsStore.h"
#include "client/ui/account/CaptionLinks.h"
#include "client/ui/account/OpenPage.h"
#include "client/ui/account/ShareTexts.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::account {
namespace {

using ui::Q;

constexpr int kWidth = 420;
constexpr int kHeight = 300;
constexpr int kMargin = 12;
constexpr int kCaptionBand = 30;
constexpr int kBottomBand = 31;
constexpr QRgb kTextBackground = 0xF4FBFD;  // RGB(244, 251, 253)

}  // namespace

std::string ShareHost(ShareService service) {
    const bool sina = service == ShareService::kSina;
    auto configured = AppSettings().GetAppValue(sina ? kSinaHostKey : kTencentHostKey);
    // An empty configured host counts as unset, and the default is used.
    if (configured && !configured->empty()) return *configured;
    return sina ? kSinaDefaultHost : kTencentDefaultHost;
}

std::string ShareAddress(ShareService service, std::u16string_view text) {
    const bool sina = service == ShareService::kSina;
    // arg with two strings fills the template's lowest-numbered markers: the app key first, the
    // encoded text second.
    const QString query = QString::fromLatin1(sina ? kSinaQuery : kTencentQuery)
                              .arg(QLatin1String(sina ? kSinaAppKey : kTencentAppKey),
                                   QString::fromStdString(CURLEncode::Encode(text)));
    return "http://" + ShareHost(service) + kSharePath + query.toStdString();
}

CDlgChoseWeibo::CDlgChoseWeibo(QWidget* parent) : KSkinDlg<ui::Dialog>(parent) {
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
}

void CDlgChoseWeibo::OnInitDialog() {
    setFont(ui::Fonts().normal);
    SetTitle(kShareTitle);
    resize(kWidth, kHeight);
    // buttonsY = 300 - 31 - 36 = 233; the edit spans y 40 to 187 (height 147), the hint 193 to
    // 229, the buttons 233 to 261.
    const int buttonsY = kHeight - kBottomBand - 36;
    edit_ = AddControl<QTextEdit>(kIdShareText);
    edit_->setAcceptRichText(false);
    edit_->setFont(ui::Fonts().normal);
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Base, QColor(kTextBackground));
    edit_->setPalette(pal);
    edit_->setGeometry(kMargin, kCaptionBand + 10, kWidth - 2 * kMargin, buttonsY - kCaptionBand - 56);
    auto* hint = AddControl<QLabel>(kIdShareHint, Q(kShareHint));
    hint->setWordWrap(true);
    hint->setGeometry(kMargin, buttonsY - 40, kWidth - 2 * kMargin, 36);
    auto* sina = AddControl<QPushButton>(kIdShareSina, Q(kShareSina));
    // Sina sits at x 206 and Tencent at 312, both 96 wide and 10 apart, with the right edge at 408
    // = 420 - 12.
    sina->setGeometry(kWidth - kMargin - 2 * 96 - 10, buttonsY, 96, 28);
    auto* tencent = AddControl<QPushButton>(kIdShareTencent, Q(kShareTencent));
    tencent->setGeometry(kWidth - kMargin - 96, buttonsY, 96, 28);
    connect(sina, &QPushButton::clicked, this, [this] { Share(ShareService::kSina); });
    connect(tencent, &QPushButton::clicked, this, [this] { Share(ShareService::kTencent); });
    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonClose);
    watches::RouteCaptionLinks(Caption());
}

void CDlgChoseWeibo::SetText(const std::u16string& text) { edit_->setPlainText(Q(text)); }

std::u16string CDlgChoseWeibo::Text() const { return edit_->toPlainText().toStdU16String(); }

void CDlgChoseWeibo::Share(ShareService service) {
    // The text is read at click time, so the user's edits go along; close() comes last because the
    // window is set to be deleted on close.
    OpenWebPage(ShareAddress(service, Text()));
    close();
}

CDlgChoseWeibo* OpenShareWindow(const std::u16string& text, QWidget* owner) {
    // The window deletes itself when closed (WA_DeleteOnClose); until then its owner holds it.
    auto* window = new CDlgChoseWeibo(owner);
    // Create comes before SetText because edit_ stays null until OnInitDialog builds it.
    window->Create();
    window->SetText(text);
    window->show();
    return window;
}

}  // namespace lintara::account
