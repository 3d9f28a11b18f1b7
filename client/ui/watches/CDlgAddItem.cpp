/*
 * Builds the add-watch guide: a fixed 420 by 260 skinned dialog with a wrapped guide text and
 * three centred buttons, each ending the modal run with its own id. The extension check, and any
 * repair the user agrees to, runs at the start of OnInitDialog, before the window shows.
 * AddWatchGuide runs the dialog and lets it be destroyed, then opens the blank page through
 * openWebPage or shows its single mini browser.
 */
#include "client/ui/watches/CDlgAddItem.h"

#include <QLabel>
#include <QPushButton>

#include "client/ui/watches/CDlgMBrowser.h"
#include "client/ui/watches/MiniBrowserTexts.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::watches {
namespace {

using ui::Q;

constexpr int kWidth = 420;
constexpr int kHeight = 260;
constexpr int kMargin = 16;
constexpr int kCaptionBand = 30;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 10;

}  // namespace

CDlgAddItem::CDlgAddItem(registry::Registry& reg, account::KInstaller& installer, QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent), reg_(reg), installer_(installer) {
    setModal(true);
}

void CDlgAddItem::OnInitDialog() {
    // Runs before any control exists; its message box is parented to the guide's parent.
    EnsureExtension();
    setFont(ui::Fonts().normal);
    SetTitle(kAddItemTitle);
    resize(kWidth, kHeight);

    // 216: the row's top, 16 pixels above the bottom edge.
    const int buttonsY = kHeight - kMargin - kButtonHeight;
    auto* guide = AddControl<QLabel>(-1, Q(kAddItemGuide));
    guide->setWordWrap(true);
    guide->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At y 42 and 388 by 164 pixels, ending 10 pixels above the buttons.
    guide->setGeometry(kMargin, kCaptionBand + 12, kWidth - 2 * kMargin, buttonsY - kCaptionBand - 22);

    struct ButtonSpec {
        int id;
        std::u16string_view text;
        int width;
    };
    const ButtonSpec specs[] = {{kIdOpenSystemBrowser, kTextOpenSystemBrowser, 90},
                                {kIdOpenMiniBrowser, kTextOpenMiniBrowser, 130},
                                {kIdCloseGuide, kTextCloseGuide, 80}};
    int total = 0;
    for (const ButtonSpec& s : specs) total += s.width;
    total += kButtonGap * 2;
    // Widths 90 + 130 + 80 plus two 10-pixel gaps make 320, so the row starts at x 50.
    int x = (kWidth - total) / 2;
    for (const ButtonSpec& s : specs) {
        auto* button = AddControl<QPushButton>(s.id, Q(s.text));
        button->setGeometry(x, buttonsY, s.width, kButtonHeight);
        x += s.width + kButtonGap;
        // Only the system browser button reacts to Enter.
        button->setDefault(s.id == kIdOpenSystemBrowser);
        button->setAutoDefault(s.id == kIdOpenSystemBrowser);
        const int result = s.id;
        // The dialog's result is the button's id, which Run compares with the kResult values.
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }

    // Called after the controls and the size are set, and before SetButtons, which it would
    // otherwise reset.
    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonClose);
}

void CDlgAddItem::EnsureExtension() {
    found_ = CheckExtension(reg_, installer_.Paths());
    // A usable extension needs no question; otherwise the repair runs only on OK, and found_ keeps
    // the state from before it.
    if (found_.Usable()) return;
    if (ui::ShowMessageBox(parentWidget(), kRepairQuestion, ui::kDefaultCaption,
                           ui::kMbOkCancel | ui::kMbIconInformation) != ui::kIdOk)
        return;
    RepairExtension(reg_, installer_, found_);
}

AddWatchGuide::AddWatchGuide(registry::Registry& reg, account::InstallPaths paths, page::BrowserViewOptions viewOptions)
    : reg_(reg), paths_(paths), viewOptions_(viewOptions), installer_(reg, std::move(paths)) {}

AddWatchGuide::~AddWatchGuide() = default;

void AddWatchGuide::Run(QWidget* parent) {
    int result = CDlgAddItem::kResultClose;
    {
        // Scoped so the guide is destroyed before the chosen browser opens.
        CDlgAddItem guide(reg_, installer_, parent);
        result = guide.DoModal();
    }
    if (result == CDlgAddItem::kResultSystemBrowser) {
        // Nothing happens when no opener is set.
        if (openWebPage) openWebPage(kBlankPage);
    } else if (result == CDlgAddItem::kResultMiniBrowser) {
        ShowMiniBrowser();
    }
}

CDlgMBrowser* AddWatchGuide::ShowMiniBrowser() {
    // Made once and kept; later calls only show, raise and focus it.
    if (!miniBrowser_) {
        // Owned by the desktop: no parent, so it stays when the page that opened it is hidden.
        miniBrowser_ = std::make_unique<CDlgMBrowser>(reg_, paths_, viewOptions_);
        miniBrowser_->Create();
    }
    miniBrowser_->show();
    miniBrowser_->raise();
    miniBrowser_->activateWindow();
    return miniBrowser_.get();
}

CDlgMBrowser* AddWatchGuide::MiniBrowser() const { return miniBrowser_.get(); }

}  // namespace lintara::watches
