/*
 * A browser helper object. SetSite attaches it to a browser, where it follows navigation events,
 * keeps short form bodies by URL, and on each completed document installs itself as the page's UI
 * handler while keeping the browser's own handler and command target to forward to. In walk mode
 * it takes items from a page queue, navigates to each URL, evaluates the stored path set on the
 * loaded document, and sends the found links to a listener window, one packet per path, before
 * moving on. The page context menu gets one entry, chosen before the menu opens: it either opens a
 * dialog that confirms a watch for the clicked link's group, or scans the page for all link groups
 * and outlines them. Entry points hold a self reference because the calls they make may release
 * the object.
 */
#include "extension/browser/CNuboGetter.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineView>

#include "common/analysis/WatchDescription.h"
#include "common/packets/KStrPacker.h"
#include "common/pagetext/PageText.h"
#include "common/text/Utf.h"
#include "extension/browser/CNuboModule.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/KListDlg.h"
#include "extension/browser/KPromtDlg.h"
#include "extension/browser/MenuEntry.h"
#include "extension/browser/NuboConstants.h"
#include "extension/browser/SendWatch.h"
#include "platform/dom/SnapshotDocument.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Menu.h"

namespace lintara::browser {
namespace {

// Form bodies this long or longer are not kept: they would not fit a watch's address.
constexpr size_t kMaxFormBody = 600;
// A toolbar button this close to the work area's right edge opens its menu leftwards.
constexpr int kRightEdgeDistance = 149;

}  // namespace

// The finder used for page dialogs checks text and visibility, unlike the scan copy inside
// FindAllGroups.
CNuboGetter::CNuboGetter() : cipherState_(cipher::MakeCipherState()) {
    finder_.textRequired = 1;
    finder_.visibilityCheck = 1;
    CNuboModule::Instance().Lock();
}

CNuboGetter::~CNuboGetter() {
    if (listDlg_) delete listDlg_.data();
    // The prompt dialog reports its own destruction through promptDestroyed_, so it is deleted
    // here only while it still exists.
    if (promptDlg_ && !promptDestroyed_) delete promptDlg_.data();
    CNuboModule::Instance().Unlock();
}

uint32_t CNuboGetter::Release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

com::HRESULT CNuboGetter::QueryInterface(const com::Guid& iid, void** out) {
    if (!out) return com::E_POINTER;
    // IUnknown is answered with the IObjectWithSite pointer. Each successful lookup adds a
    // reference.
    if (iid == com::IID_IUnknown || iid == com::IID_IObjectWithSite) *out = static_cast<com::IObjectWithSite*>(this);
    else if (iid == page::IID_DWebBrowserEvents2) *out = static_cast<page::IBrowserEvents*>(this);
    else if (iid == page::IID_IDocHostUIHandler) *out = static_cast<page::IDocHostUIHandler*>(this);
    else if (iid == page::IID_IOleCommandTarget) *out = static_cast<page::IOleCommandTarget*>(this);
    else if (iid == IID_INuboGetter) *out = static_cast<INuboGetter*>(this);
    else if (iid == IID_IIMyIF) *out = static_cast<IIMyIF*>(this);
    else {
        *out = nullptr;
        return com::E_NOINTERFACE;
    }
    AddRef();
    return com::S_OK;
}

com::HRESULT CNuboGetter::SetSite(com::IUnknown* site) {
    com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);  // calls below may drop references
    if (site) {
        browser_ = com::ComRef<page::IWebBrowser>::Query(site, page::IID_IWebBrowser2);
        if (browser_ && com::SUCCEEDED(browser_->Advise(this))) eventsAdvised_ = true;
        site_ = com::ComRef<com::IUnknown>::Share(site);
        newBrowser_ = 0;
        if (browser_) {
            // Compiled once and shared by all calls.
            static const QRegularExpression msie("MSIE (\\d+)");
            auto match = msie.match(browser_->AppVersion());
            if (match.hasMatch()) {
                int version = match.captured(1).toInt();
                // newBrowser_ is 1 only when the version after "MSIE " is from 7 to 19; no match
                // leaves it 0.
                newBrowser_ = version >= 7 && version <= 19 ? 1 : 0;
            }
        }
        return com::S_OK;
    }
    // Detaching: outlines are restored while browser_ is still set, then events and the UI handler
    // are released before the references are dropped.
    ClosePageInteraction();
    if (browser_) {
        if (eventsAdvised_) browser_->Unadvise(this);
        if (handlerInstalled_) browser_->SetUIHandler(nullptr);
    }
    eventsAdvised_ = false;
    handlerInstalled_ = false;
    siteUIHandler_.reset();
    siteCommandTarget_.reset();
    browser_.reset();
    site_.reset();
    return com::S_OK;
}

com::HRESULT CNuboGetter::GetSite(const com::Guid& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (!site_) return com::E_FAIL;
    return site_->QueryInterface(iid, out);
}

void CNuboGetter::BeforeNavigate2(page::IWebBrowser*, const QUrl& url, const std::optional<QByteArray>& postData) {
    const std::u16string key = url.toString().toStdU16String();
    // A navigation without post data must not inherit the body of an earlier post to the same URL.
    if (!key.empty()) formBodies_.erase(key);
    if (!postData) return;
    std::string body(postData->constData(), static_cast<size_t>(postData->size()));
    // Cut at the first zero byte: "a=1\0junk" keeps "a=1".
    body = body.substr(0, body.find('\0'));
    if (body.size() < kMaxFormBody && !key.empty()) formBodies_[key] = body;
}

void CNuboGetter::DocumentComplete(page::IWebBrowser* browser, const QUrl&) {
    // Events from any browser other than the one this object is sited on are ignored.
    if (!browser_ || browser != browser_.get()) return;
    browser_->SetUIHandler(this);
    handlerInstalled_ = true;
    siteUIHandler_ = com::ComRef<page::IDocHostUIHandler>::Share(browser_->OwnUIHandler());
    siteCommandTarget_ = com::ComRef<page::IOleCommandTarget>::Share(browser_->OwnCommandTarget());
    if (runMode_ == kRunModeWalk) FindNewLinks();
}

com::HRESULT CNuboGetter::SetRunMode(int32_t mode) {
    // Entering walk mode starts the first page at once.
    if (mode == kRunModeWalk) StartNextPage();
    runMode_ = mode;
    return com::S_OK;
}

com::HRESULT CNuboGetter::SetQueue(const com::Variant& queue) {
    // The queue arrives as a pointer value inside the variant; this object never deletes it.
    queue_ = reinterpret_cast<KPageQueue*>(static_cast<intptr_t>(queue.llVal));
    return com::S_OK;
}

com::HRESULT CNuboGetter::SetTimeout(int32_t timeout) {
    timeout_ = timeout;
    return com::S_OK;
}

com::HRESULT CNuboGetter::SetListener(const com::Variant& listener) {
    listener_ = ui::WindowFromHandle(listener.llVal);
    return com::S_OK;
}

com::HRESULT CNuboGetter::SetHistoryHash(const com::Variant& hash) {
    historyHash_ = hash.llVal;
    return com::S_OK;
}

int CNuboGetter::StartNextPage() {
    // Stops the previous page's timeout first. When the queue is missing or empty it stays
    // stopped; after a navigation it is armed again with timeout_.
    if (listener_) listener_->KillTimer(kNavigationTimerId);
    if (!queue_) return kNoQueue;
    KPageQueueItem item;
    if (queue_->NextItem(&item) != kQueueItem) return kQueueDone;
    currentPathSet_ = item.pathSet;
    // An item without a path set leads to an empty URL.
    currentUrl_ = currentPathSet_ ? text::Utf8ToUtf16(currentPathSet_->url) : std::u16string();
    // The engine has no offline switch of its own and keeps no per-address cache entries to
    // drop: a plain navigation is what reaches the page again here.
    if (browser_) browser_->Navigate(QUrl(QString::fromStdU16String(currentUrl_)));
    if (listener_) listener_->SetTimer(kNavigationTimerId, timeout_);
    return kNextPageStarted;
}

// Every exit calls StartNextPage, so a walk goes on after a page that fails. Each range of the
// path set becomes one packet: the type, the path number, then a URL and Title pair for each of
// its links.
int CNuboGetter::FindNewLinks() {
    com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);  // the listener may drop references
    // Titles need the style and text of the page, as getText reads them.
    auto doc = RefreshDocument(page::SnapshotKind::Full);
    std::optional<analysis::NodeList> list;
    std::vector<analysis::EvaluationRange> ranges;
    if (!doc || !currentPathSet_ ||
        analysis::EvaluatePathSet(*currentPathSet_, doc->Root(), &list, &ranges) != analysis::kEvalOk || !list) {
        StartNextPage();
        return kPathSetFailed;
    }
    const std::vector<analysis::NodeList::Entry>& entries = list->Entries();
    for (const analysis::EvaluationRange& range : ranges) {
        KStrPacker packer;
        packer.AddField("type", kReportType, 0, 1);
        // The path number is cut to 32 bits before it becomes text; 7 becomes "7".
        const std::string number = std::to_string(static_cast<int32_t>(range.pathNumber));
        packer.AddField("path", number.c_str(), 0, 1);
        for (int32_t i = range.first; i < range.first + range.count; ++i) {
            // Indexes outside the evaluated list end the range early.
            if (i < 0 || static_cast<size_t>(i) >= entries.size()) break;
            const dom::Node* node = entries[static_cast<size_t>(i)].node.get();
            // An entry that is not an A element abandons the rest of the page, including the
            // ranges not yet sent.
            if (!node || !node->IsElement() || !dom::EqualsNoCase(node->NodeName(), u"A")) {
                StartNextPage();
                return kNotAnAnchor;
            }
            // Both texts go with their terminating zero, as the listener reads C strings.
            const std::string url = text::Utf16ToUtf8(node->Href());
            std::u16string title;
            pagetext::getText(title, node, 0);
            const std::string title8 = text::Utf16ToUtf8(title);
            // Sizes count the zero: "ab" is sent as 3 bytes.
            packer.AddSameField("URL", url.c_str(), static_cast<int>(url.size() + 1));
            packer.AddSameField("Title", title8.c_str(), static_cast<int>(title8.size() + 1));
        }
        if (listener_) {
            // wParam carries the packer's address, or 0 for a range with no links; the packer
            // lives until this iteration ends.
            const int64_t wParam = range.count > 0 ? static_cast<int64_t>(reinterpret_cast<intptr_t>(&packer)) : 0;
            listener_->SendMessage(kMsgFoundLinks, wParam, 0);
        }
    }
    StartNextPage();
    return kLinksReported;
}

std::shared_ptr<const dom::Document> CNuboGetter::RefreshDocument(page::SnapshotKind kind) {
    // The old document is dropped first, so any failure below leaves document_ empty and returns
    // null.
    document_.reset();
    if (!browser_) return nullptr;
    std::string error;
    auto json = browser_->Snapshot(kind, &error);
    if (!json) return nullptr;
    document_ = dom::ParseSnapshot(*json, &error);
    return document_;
}

com::HRESULT CNuboGetter::ShowContextMenu(const page::ContextMenuRequest& request) {
    com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);
    // Only a link element itself counts: text wrapped in an element inside a link (a SPAN in
    // an A) is that element, as the page's menu reports it.
    clickedAnchor_.reset();
    // Only the link element's number is kept here; the node is looked up later in a fresh
    // snapshot.
    if (request.element.link && request.element.element == request.element.link) clickedAnchor_ = request.element.link;
    clickedNode_.reset();
    ClosePageInteraction();
    // The entry is chosen before the menu opens: deciding needs the page, and the page
    // answers only through the event loop, where the browser may drop this menu for a newer one.
    QPointer<QMenu> menu(request.menu);
    chosenEntry_ = ChooseEntry();
    // The browser dropped this menu while the entry was being chosen, so nothing is forwarded.
    if (request.menu && !menu) return com::S_OK;
    if (menu) {
        QMenu* first = menu;  // only the menu itself, not its sub-menus, gets the entry
        // The lambda holds a self reference for as long as the connection lives; the connection
        // has the menu as its context, so it ends with the menu.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, self, first] { InsertEntry(first, chosenEntry_); });
    }
    if (!siteUIHandler_) return com::S_FALSE;
    // A local copy keeps the handler alive even if siteUIHandler_ is reset while it runs.
    com::ComRef<page::IDocHostUIHandler> site = siteUIHandler_;
    return site->ShowContextMenu(request);
}

int CNuboGetter::ChooseEntry() {
    // Without a clicked link, or when the snapshot or the node lookup fails, the entry that scans
    // the whole page is offered.
    if (!clickedAnchor_ || !browser_) return kCmdShowAvailables;
    auto doc = RefreshDocument(page::SnapshotKind::Full);
    if (!doc) return kCmdShowAvailables;
    const dom::Node* node = ElementByNumber(*doc, *clickedAnchor_);
    if (!node) return kCmdShowAvailables;
    clickedNode_ = doc->Share(node);
    return ChooseMenuEntry(doc->Url(), node);
}

void CNuboGetter::InsertEntry(QMenu* menu, int command) {
    // The same menu shown again keeps one entry: the old one goes with the item after it.
    QList<QAction*> actions = menu->actions();
    // Index 0 is never examined or removed.
    for (qsizetype i = actions.size() - 1; i >= 1; --i) {
        const int id = actions[i]->data().toInt();
        if (id == kCmdWatchLinks || id == kCmdShowAvailables) {
            menu->removeAction(actions[i]);
            if (i + 1 < actions.size()) menu->removeAction(actions[i + 1]);
            break;
        }
    }
    actions = menu->actions();
    // The new entry goes just above the last separator found after index 0, preceded by a
    // separator of its own; a menu with no such separator gets nothing.
    for (qsizetype i = actions.size() - 1; i >= 1; --i) {
        if (!actions[i]->isSeparator()) continue;
        QAction* before = actions[i];
        QAction* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->insertAction(before, separator);
        QAction* entry = new QAction(
            QString::fromUtf16(command == kCmdWatchLinks ? kTextWatchLinks : kTextShowAvailables), menu);
        entry->setData(command);
        menu->insertAction(before, entry);
        com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);
        // Connected with the menu as context, so the connection ends when the menu is destroyed.
        QObject::connect(entry, &QAction::triggered, menu, [this, self, command] { ActOnEntry(command); });
        return;
    }
}

void CNuboGetter::ActOnEntry(int command) {
    if (!browser_) return;
    com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);
    if (command == kCmdWatchLinks) {
        pageTitle_ = browser_->DocumentTitle().toStdU16String();
        if (!browser_) return;  // the browser let go of this object while its page answered
        // A page with an empty title gets kTextDefaultName.
        if (pageTitle_.empty()) pageTitle_ = kTextDefaultName;
        pageUrl_ = browser_->LocationUrl().toString().toStdString();
        if (clickedNode_) OpenConfirmation(clickedNode_);
    } else if (command == kCmdShowAvailables) {
        ShowAllAvailables();
    }
}

QWidget* CNuboGetter::BrowserWindow() const { return browser_ ? browser_->Window() : nullptr; }

com::HRESULT CNuboGetter::ShowAllAvailables() {
    if (!browser_) return com::S_OK;
    com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);
    if (ui::ShowMessageBox(BrowserWindow(), kTextScanQuestion, kCaptionNubo,
                           ui::kMbOkCancel | ui::kMbIconInformation) != ui::kIdOk)
        return com::S_OK;
    // Outlines from an earlier scan are restored before their list is replaced.
    RemoveOutlines();
    foundLinks_.clear();
    // The scan reads neither style nor text: the lean snapshot is all it needs.
    auto doc = RefreshDocument(page::SnapshotKind::Structure);
    if (!doc) {
        ui::ShowMessageBox(BrowserWindow(), kTextPageNotAnswering, kCaptionNubo, ui::kMbOk | ui::kMbIconWarning);
        return com::S_OK;
    }
    finder_.FindAllGroups(doc.get(), foundLinks_);
    if (foundLinks_.empty()) {
        ui::ShowMessageBox(BrowserWindow(), kTextNothingFound, kCaptionNubo, ui::kMbOk);
        return com::S_OK;
    }
    OutlineFoundLinks();
    // The prompt is reused while its window lives and created again after it has been destroyed.
    if (!promptDlg_ || promptDestroyed_) promptDlg_ = new KPromtDlg(this, BrowserWindow(), &promptDestroyed_);
    promptDlg_->SetText(QString::fromUtf16(kTextNextStep));
    promptDlg_->show();
    return com::S_OK;
}

void CNuboGetter::OutlineFoundLinks() {
    savedBorders_.clear();
    if (!browser_ || foundLinks_.empty()) return;
    std::vector<std::pair<int32_t, std::string>> borders;
    borders.reserve(foundLinks_.size());
    for (const auto& link : foundLinks_) borders.emplace_back(link.node->UniqueNumber().value_or(0), kOutlineBorder);
    // What SetBorders returns is kept index for index with foundLinks_, and RemoveOutlines writes
    // it back.
    savedBorders_ = browser_->SetBorders(borders);
}

void CNuboGetter::RemoveOutlines() {
    if (browser_ && !savedBorders_.empty()) {
        std::vector<std::pair<int32_t, std::string>> borders;
        // Only pairs present in both lists are restored: with 5 links and 4 saved borders, the
        // first 4 are restored, and a saved border without a value is written back as "".
        const size_t n = std::min(foundLinks_.size(), savedBorders_.size());
        for (size_t i = 0; i < n; ++i)
            borders.emplace_back(foundLinks_[i].node->UniqueNumber().value_or(0), savedBorders_[i].value_or(""));
        browser_->SetBorders(borders);
    }
    savedBorders_.clear();
}

void CNuboGetter::ClosePageInteraction() {
    // Runs before foundLinks_ is cleared, because RemoveOutlines reads it.
    RemoveOutlines();
    foundLinks_.clear();
    if (promptDlg_ && !promptDestroyed_) promptDlg_->DestroyWindow();
    pageTitle_.clear();
    pageUrl_.clear();
}

void CNuboGetter::OpenConfirmation(const dom::NodeRef& node) {
    // Each confirmation starts from the item method with no container and noTitleDup_ at 0.
    container_ = nullptr;
    method_ = analysis::kItemMethod;
    noTitleDup_ = 0;
    const bool created = !listDlg_;
    if (created) listDlg_ = new KListDlg(this, BrowserWindow());
    // When SetUp fails the dialog stays hidden but is kept for the next confirmation.
    if (!listDlg_->SetUp(pageTitle_, node)) return;
    listDlg_->Fill();
    if (created && listDlg_) listDlg_->show();  // gone when its window closed while it filled
}

int CNuboGetter::SendWatchFromDialog(const std::u16string& name) {
    SendWatchRequest request;
    request.pageUrl = pageUrl_;
    request.name = name;
    request.foundLinks = foundLinks_.size();
    // The group is found again from the link the dialog started with, with the dialog's
    // method: the same search that filled the dialog, now with its description.
    const dom::NodeRef start = clickedNode_;
    // The callback captures this and reads method_, noTitleDup_ and pageUrl_ at the time SendWatch
    // calls it.
    request.describe = [this, start](DescribedWatch& out) {
        if (!start) return int(kSendNoLinks);
        analysis::KLinkFinder finder;
        analysis::WatchRequest watch;
        watch.link = start.get();
        watch.method = method_;
        watch.noTitleDup = noTitleDup_;
        watch.pageUrl = pageUrl_;
        watch.formBodyFor = [this](const std::string& indexUrl) {
            // Looks up the body that BeforeNavigate2 kept under the UTF-16 form of the URL; an
            // empty string means none was kept.
            auto it = formBodies_.find(text::Utf8ToUtf16(indexUrl));
            return it == formBodies_.end() ? std::string() : it->second;
        };
        const analysis::WatchGroup group =
            analysis::DescribeWatch(finder, start->OwnerDocument(), watch);
        // Every description failure is reported as kSendEmptyTitle.
        if (group.status != analysis::kDescribeOk) return int(kSendEmptyTitle);
        out.documentUrl = group.indexUrl;
        out.pathPacket = group.description.PathPacket();
        out.additionPacket = group.description.AdditionPacket();
        return 0;
    };
    const int rc = SendWatch(request, cipherState_, [](std::unique_ptr<KStrPacker> message) {
        StartHandoffThread(std::move(message));
    });
    // Only a successful send closes the outlines and the prompt; listDlg_ is cleared here in every
    // case without deleting the dialog.
    if (rc == kSendOk) ClosePageInteraction();
    listDlg_ = nullptr;
    return rc;
}

com::HRESULT CNuboGetter::QueryStatus(page::OleCommand* commands, uint32_t count) {
    if (!commands) return com::E_POINTER;
    if (count == 0) return com::E_INVALIDARG;
    // Only the first command in the array is set, and it is always enabled.
    commands[0].flags = page::OLECMDF_ENABLED;
    return com::S_OK;
}

com::HRESULT CNuboGetter::Exec(uint32_t command) {
    if (command != kToolbarButtonCommand) {
        // Commands other than the toolbar button go to the browser's own command target when one
        // was saved.
        if (siteCommandTarget_) return siteCommandTarget_->Exec(command);
        return com::S_OK;
    }
    if (!site_ || !browser_) return com::S_OK;
    com::ComRef<CNuboGetter> self = com::ComRef<CNuboGetter>::Share(this);
    int chosen = 0;
    ui::MenuSpec spec{u"", {{kCmdOpenMainProgram, kTextOpenMainProgram}, {kCmdCannotWatch, kTextCannotWatch}}};
    // chosen stays 0 when the menu closes without a choice.
    std::unique_ptr<QMenu> menu = ui::BuildMenu(spec, [&chosen](int id) { chosen = id; }, BrowserWindow());
    const QPoint cursor = QCursor::pos();
    QPoint at = cursor;
    QToolButton* button = qobject_cast<QToolButton*>(QApplication::widgetAt(cursor));
    if (button && qobject_cast<QToolBar*>(button->parentWidget())) {
        const QRect rect(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect area = button->screen() ? button->screen()->availableGeometry() : QRect();
        // For example, with the work area's right edge at 1919 and the button's left at 1800, the
        // distance is 119 ≤ 149, so the menu is right-aligned under the button.
        const bool nearRight = area.isValid() && area.right() - rect.left() <= kRightEdgeDistance;
        at = nearRight ? QPoint(rect.right() - menu->sizeHint().width() + 1, rect.bottom() + 1)
                       : QPoint(rect.left(), rect.bottom() + 1);
        button->setDown(true);
    } else {
        button = nullptr;
    }
    // exec runs an event loop in which the button may be destroyed; the guarded pointer then turns
    // null.
    QPointer<QToolButton> pressed(button);
    menu->exec(at);
    if (pressed) pressed->setDown(false);
    // Anything else, including a menu closed without a choice, shows the toolbar tip.
    if (chosen == kCmdOpenMainProgram) {
        StartMainProgramThread();
    } else {
        ui::ShowMessageBox(BrowserWindow(), kTextToolbarTip, kCaptionToolbarTip, ui::kMbOk | ui::kMbIconInformation);
    }
    return com::S_OK;
}

}  // namespace lintara::browser
