#include "client/ui/watches/CDlgMBrowser.h"

#include <QLabel>
#include <QLineEdit>
#include <QHideEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QWebEngineView>

#include "client/ui/watches/MiniBrowserTexts.h"
#include "common/nubo/NuboIds.h"
#include "platform/com/Variant.h"
#include "platform/page/BrowserExtensions.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::watches {
namespace {

using ui::Q;

constexpr int kMargin = 8;
constexpr int kCaptionBand = 30;
constexpr int kRowY = kCaptionBand + 8;
constexpr int kRowHeight = 26;
constexpr int kHintY = kRowY + kRowHeight + 6;
constexpr int kHintHeight = 20;
constexpr int kBrowserY = kHintY + kHintHeight + 4;
constexpr int kLabelWidth = 44;
constexpr int kButtonWidth = 64;
constexpr int kWideButtonWidth = 150;
constexpr int kGap = 6;

}  // namespace

CDlgMBrowser::CDlgMBrowser(registry::Registry& reg, account::InstallPaths paths, page::BrowserViewOptions viewOptions,
                           QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent),
      reg_(reg),
      paths_(std::move(paths)),
      viewOptions_(viewOptions),
      timers_([](int) {}) {  // the timers are the extension's; this window acts on none of them
    viewOptions_.navigationBar = false;  // the window has its own
}

CDlgMBrowser::~CDlgMBrowser() {
    // The extension holds the view and this window's handle: it lets go of both first.
    if (automation_) automation_->SetListener(com::Variant::Value(com::VarType::I4, 0));
    automation_.reset();
    if (extension_) extension_->SetSite(nullptr);
    extension_.reset();
}

void CDlgMBrowser::OnInitDialog() {
    setFont(ui::Fonts().normal);
    SetTitle(kMiniBrowserTitle);
    SetResizable(true);
    resize(kMiniBrowserSize);
    const int width = kMiniBrowserSize.width();
    const int height = kMiniBrowserSize.height();

    auto* label = AddControl<QLabel>(kIdAddressLabel, Q(kTextAddress));
    label->setGeometry(kMargin, kRowY, kLabelWidth, kRowHeight);
    // Buttons from the right edge: the scan, then refresh, forward, back and open.
    int right = width - kMargin;
    auto place = [&](int id, std::u16string_view text, int w) {
        auto* button = AddControl<QPushButton>(id, Q(text));
        right -= w;
        button->setGeometry(right, kRowY, w, kRowHeight);
        right -= kGap;
        button->setAutoDefault(false);
        return button;
    };
    QPushButton* scan = place(kIdShowAvailables, kTextShowAvailables, kWideButtonWidth);
    QPushButton* refresh = place(kIdRefresh, kTextRefresh, kButtonWidth);
    QPushButton* forward = place(kIdForward, kTextForward, kButtonWidth);
    QPushButton* back = place(kIdBack, kTextBack, kButtonWidth);
    QPushButton* go = place(kIdGo, kTextGo, kButtonWidth);
    go->setDefault(true);
    address_ = AddControl<QLineEdit>(kIdAddress);
    address_->setGeometry(kMargin + kLabelWidth, kRowY, right - kMargin - kLabelWidth, kRowHeight);

    auto* hint = AddControl<QLabel>(kIdHint, Q(kTextHint));
    hint->setGeometry(kMargin, kHintY, width - 2 * kMargin, kHintHeight);

    view_ = new page::BrowserView(viewOptions_, this);
    ui::SetControlId(view_, kIdBrowser);
    view_->setGeometry(kMargin, kBrowserY, width - 2 * kMargin, height - kBrowserY - kMargin);

    connect(go, &QPushButton::clicked, this, [this] { OnGo(); });
    connect(scan, &QPushButton::clicked, this, [this] { OnShowAvailables(); });
    connect(back, &QPushButton::clicked, this, [this] { view_->GoBack(); });
    connect(forward, &QPushButton::clicked, this, [this] { view_->GoForward(); });
    connect(refresh, &QPushButton::clicked, this, [this] { view_->Refresh(); });
    // The address follows the page: a link followed inside it changes the title. The engine
    // may report the title of a page taken from its history before its address, so the
    // address change counts too.
    connect(view_->View(), &QWebEngineView::titleChanged, this, [this] { FollowLocation(); });
    connect(view_->View(), &QWebEngineView::urlChanged, this, [this] { FollowLocation(); });

    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonMinimize | skin::kButtonMaximize | skin::kButtonClose);
    // Every child scales by default; only the page grows both ways, the address grows in
    // width, the buttons keep their distance to the right edge and the texts stay put.
    AnchorByClass("QWidget", skin::kAnchorStretch, skin::kAnchorStretch);
    AnchorById(kIdAddress, skin::kAnchorStretch);
    for (int id : {kIdGo, kIdBack, kIdForward, kIdRefresh, kIdShowAvailables}) AnchorById(id, skin::kAnchorFollowFar);
    AnchorById(kIdHint, skin::kAnchorFixed);
    AnchorById(kIdAddressLabel, skin::kAnchorFixed);

    CreateExtension();
    // The engine has no offline mode of its own and its view always follows the window's
    // size: nothing to switch here.
}

void CDlgMBrowser::CreateExtension() {
    auto create = [this] {
        std::string library;
        extensionError_.clear();
        auto object = page::BrowserExtensions::CreateFromRegistry(reg_, browser::CLSID_NuboGetter,
                                                                  com::IID_IObjectWithSite, &library, &extensionError_);
        // Created as IObjectWithSite, so the pointer is that interface.
        if (object) extension_ = com::ComRef<com::IObjectWithSite>::Share(static_cast<com::IObjectWithSite*>(object.get()));
    };
    create();
    if (!extension_) {
        // Not registered (or its file moved): register the in-process build and try once more.
        account::KInstaller installer(reg_, paths_);
        installer.RegisterExtension(paths_.extension, false);
        create();
    }
    if (!extension_) return;  // the window still browses, without the extension
    extension_->SetSite(static_cast<page::IWebBrowser*>(view_));
    automation_ = com::ComRef<browser::IIMyIF>::Query(extension_.get(), browser::IID_IIMyIF);
    if (automation_) automation_->SetListener(com::Variant::Value(com::VarType::I4, ui::HandleOf(this)));
}

void CDlgMBrowser::showEvent(QShowEvent* event) {
    if (view_) view_->SetPageRunning(true);
    KSkinDlg<ui::Dialog>::showEvent(event);
}

void CDlgMBrowser::hideEvent(QHideEvent* event) {
    KSkinDlg<ui::Dialog>::hideEvent(event);
    // Closing only hides this window; its page stops as a closed browser window's would
    // (its scripts, timers and sounds). Minimizing is not closing: the page runs on. The
    // engine freezes only a page that is off screen, which it learns from the event loop.
    if (event->spontaneous() || !view_) return;
    QPointer<CDlgMBrowser> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->isVisible()) self->view_->SetPageRunning(false);
    });
}

void CDlgMBrowser::OnGo() {
    const QString typed = address_->text();
    if (typed.trimmed().isEmpty()) return;
    view_->Navigate(QUrl::fromUserInput(typed));
}

void CDlgMBrowser::OnShowAvailables() {
    if (automation_) automation_->ShowAllAvailables();
}

void CDlgMBrowser::FollowLocation() { address_->setText(view_->LocationUrl().toString()); }

int64_t CDlgMBrowser::SendMessage(unsigned, int64_t, int64_t) { return 0; }

}  // namespace lintara::watches
