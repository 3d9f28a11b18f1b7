// The extension object in a real browser view: its context-menu entry, the confirmation
// dialog, the hand-off of a confirmed watch, the page scan and the toolbar menu. Pages come
// from a loopback site; the engine runs offscreen and offline.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/analysis/WatchDescription.h"
#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/Utf.h"
#include "extension/browser/CNuboGetter.h"
#include "extension/browser/CNuboModule.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/NuboConstants.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "kserver/store/Store.h"
#include "platform/dom/SnapshotDocument.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/ipc/PipeServer.h"
#include "platform/messages/MessageBox.h"
#include "platform/page/BrowserView.h"
#include "platform/page/PageScripts.h"
#include "tests/support/LoopbackSite.h"
#include "tests/support/PageTestEnvironment.h"

using namespace lintara;
using namespace lintara::browser;
using namespace std::chrono_literals;

namespace {

// A news list of six items (one of them with a second link), a lone link in a paragraph and
// a form that posts to the results page.
const QByteArray kNewsPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>今日新闻</title>
<style>body{font:14px sans-serif;margin:16px} li{margin:4px 0} .more{margin-left:24px;font-size:12px}</style></head>
<body><h2>Headlines</h2>
<ul id="news">
<li><a id="n0" href="/story/0">Council approves the new river bridge</a></li>
<li><a id="n1" href="/story/1">Rail timetable changes from Monday</a><a class="more" id="more" href="/more/1">more</a></li>
<li><a id="n2" href="/story/2">Library opens its new reading room</a></li>
<li><a id="n3" href="/story/3">Harbour festival draws record crowds</a></li>
<li><a id="n4" href="/story/4">School year starts a week later</a></li>
<li><a id="n5" href="/story/5">Weather: a dry and mild weekend</a></li>
</ul>
<p id="plain">Plain words and <a id="lone" href="/about">about this site</a>.</p>
<form id="search" method="post" action="/results"><input name="q" value="bridge"><input name="x" value="1">
<button id="go" type="submit">Search</button></form>
</body></html>)";

// Four results, reached by posting the news page's form. r0 shares /story/0 with the news list.
const QByteArray kResultsPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Results</title></head>
<body><ol><li><a id="r0" href="/story/0">Bridge one</a></li><li><a id="r1" href="/story/7">Bridge two</a></li>
<li><a id="r2" href="/story/8">Bridge three</a></li><li><a id="r3" href="/story/9">Bridge four</a></li></ol></body></html>)";

// An empty title and a single link in a paragraph, so the scan finds no group.
const QByteArray kNoGroupPage = R"(<!doctype html><html><head><title></title></head>
<body><p>Nothing here but <a id="only" href="/x">one link</a>.</p></body></html>)";

// A list without a title, whose last item wraps its text in a SPAN.
const QByteArray kUntitledPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><ul>
<li><a id="u0" href="/u/0">Alpha</a></li><li><a id="u1" href="/u/1">Beta</a></li>
<li><a id="u2" href="/u/2">Gamma</a></li><li><a id="u3" href="/u/3"><span id="wrapped">Delta</span></a></li>
</ul></body></html>)";

// Screenshots go to a screens directory under the build tree, created on each call if needed.
std::filesystem::path ScreensDir() {
    std::filesystem::path dir = std::filesystem::path(LINTARA_BINARY_DIR) / "screens";
    std::filesystem::create_directories(dir);
    return dir;
}

// A picture that cannot be written is recorded as a test failure, but the test goes on.
void Save(const QPixmap& pixmap, const char* name) {
    EXPECT_TRUE(pixmap.save(QString::fromStdString((ScreensDir() / name).string())));
}

// Lets the event loop run for a while (the page paints, dialogs lay out).
void Pump(int ms) {
    // A nested event loop quit by a one-shot timer, so paints, layout and page events run
    // meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Reads one framed message from the pipe, as the client's pipe thread does.
class PipeReader {
public:
    // Taking the single-instance mutex makes the hand-off treat the client as running and start
    // nothing. The thread accepts one writer, reads the fixed-size header, then reads as many body
    // bytes as the header gives, each read within 5 s. On any failure body_ stays empty.
    PipeReader() {
        EXPECT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &running_), ipc::NamedMutex::Result::kAcquired);
        server_ = ipc::PipeServer::Create(ipc::kPipeName);
        EXPECT_TRUE(server_);
        thread_ = std::thread([this] {
            if (!server_ || server_->WaitForWriter() != ipc::PipeServer::WaitResult::kConnected) return;
            std::array<unsigned char, ipc::kPipeHeaderSize> header{};
            if (server_->ReadExact(header.data(), header.size(), 5s) != ipc::PipeServer::ReadResult::kOk) return;
            auto parsed = ipc::ParsePipeHeader(header);
            std::string body(parsed.bodyLength, '\0');
            if (server_->ReadExact(body.data(), body.size(), 5s) == ipc::PipeServer::ReadResult::kOk) body_ = body;
        });
    }
    // The server is woken before the join, since the thread may still be waiting for a writer that
    // never came.
    ~PipeReader() {
        if (server_) server_->Wake();
        thread_.join();
    }
    // Blocks until the read is done. The empty replacement thread keeps thread_ joinable, because
    // the destructor joins again and joining a non-joinable std::thread throws.
    std::string Take() {
        thread_.join();
        thread_ = std::thread([] {});
        return body_;
    }

private:
    // Held for the reader's whole lifetime, so every hand-off in that span finds the client
    // running.
    std::unique_ptr<ipc::NamedMutex> running_;
    std::unique_ptr<ipc::PipeServer> server_;
    std::thread thread_;
    std::string body_;
};

class NuboBrowserTest : public ::testing::Test {
protected:
    // A per-process directory holds the runtime and program home, so the pipe, lock and client
    // files stay inside it. Message boxes go to the recorder. The extension comes from the
    // module's class factory as an IObjectWithSite, is sited on the view, and its command target
    // backs the toolbar button.
    void SetUp() override {
        base_ = std::filesystem::temp_directory_path() / ("nubo-browser-" + std::to_string(::getpid()));
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_ / "home");
        ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
        ::setenv("KWARDEX_HOME", (base_ / "home").c_str(), 1);
        boxes_ = std::make_shared<ui::MessageBoxRecorder>();
        ui::SetMessageBoxPresenter(boxes_);
        site_.SetPage("/news.html", kNewsPage);
        site_.SetPage("/results", kResultsPage);
        site_.SetPage("/empty.html", kNoGroupPage);
        site_.SetPage("/untitled.html", kUntitledPage);

        window_ = std::make_unique<QMainWindow>();
        window_->setWindowTitle("Nubo");
        page::BrowserViewOptions options;
        options.offline = true;
        // The window is the view's parent and deletes it; view_ does not own it.
        view_ = new page::BrowserView(options, window_.get());
        window_->setCentralWidget(view_);
        window_->resize(780, 560);  // inside the offscreen screen, so menus open where they would
        window_->move(0, 0);
        window_->show();

        void* out = nullptr;
        com::ComRef<com::IClassFactory> factory;
        ASSERT_EQ(CNuboModule::Instance().GetClassObject(CLSID_NuboGetter, com::IID_IClassFactory, &out), com::S_OK);
        factory = com::ComRef<com::IClassFactory>::Adopt(static_cast<com::IClassFactory*>(out));
        ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IObjectWithSite, &out), com::S_OK);
        site_object_ = com::ComRef<com::IObjectWithSite>::Adopt(static_cast<com::IObjectWithSite*>(out));
        ASSERT_EQ(site_object_->SetSite(static_cast<page::IWebBrowser*>(view_)), com::S_OK);
        // A non-owning pointer to the object that site_object_ holds the reference to.
        getter_ = static_cast<CNuboGetter*>(site_object_.get());
        auto commands = com::ComRef<page::IOleCommandTarget>::Query(site_object_.get(), page::IID_IOleCommandTarget);
        button_ = view_->AddToolbarButton(QString::fromUtf8(kButtonText), QIcon(":/Nubo/icons/201.png"), commands.get());
    }
    // The site is cleared before the window that holds the view goes. Running hand-offs are then
    // given up to 100 × 20 ms = 2 s, because one still running may show a box or use the pipe
    // before the presenter is unset and the directory removed.
    void TearDown() override {
        if (site_object_) site_object_->SetSite(nullptr);
        site_object_.reset();
        window_.reset();
        for (int i = 0; i < 100 && ActiveHandoffs() > 0; ++i) std::this_thread::sleep_for(20ms);
        ui::SetMessageBoxPresenter(nullptr);
        std::filesystem::remove_all(base_);
    }

    void Open(const QString& url) {
        // Navigation may take up to 20 s; the extra 100 ms lets the page paint.
        ASSERT_TRUE(view_->NavigateAndWait(QUrl(url), 20000)) << url.toStdString();
        Pump(100);
    }
    QVariant Script(const QString& script) {
        std::string error;
        // An error in the script gives an empty QVariant; its text is dropped.
        return page::RunPageScript(view_->View()->page(), script, &error).value_or(QVariant());
    }
    // The centre of an element in viewport coordinates.
    QPoint Centre(const QString& id) {
        const QVariantList r = Script("(function(){var r=document.getElementById('" + id +
                                      "').getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                                   .toList();
        // A missing element gives an empty list and so the point (0,0). Coordinates are cut to
        // whole pixels.
        return r.size() == 2 ? QPoint(r[0].toInt(), r[1].toInt()) : QPoint();
    }
    // Counts links whose inline border is exactly "1px solid red", which these tests take as the
    // extension's outline.
    int Outlined() {
        return Script("Array.from(document.querySelectorAll('a')).filter(function(a){"
                      "return a.style.border==='1px solid red';}).length")
            .toInt();
    }
    // Right-clicks the element and returns the texts of the menu's actions ("-" a separator).
    QStringList RightClick(const QString& id) {
        view_->OpenContextMenu(Centre(id));
        QMenu* menu = view_->ContextMenu();
        // With no menu open, the result is an empty list.
        if (!menu) return {};
        QStringList items;
        for (QAction* a : menu->actions()) items << (a->isSeparator() ? QString("-") : a->text());
        return items;
    }
    QAction* Entry() {
        QMenu* menu = view_->ContextMenu();
        // Returns the first action whose data holds either of the extension's command ids, or
        // null.
        if (!menu) return nullptr;
        for (QAction* a : menu->actions()) {
            const int id = a->data().toInt();
            if (id == kCmdWatchLinks || id == kCmdShowAvailables) return a;
        }
        return nullptr;
    }
    // The window with a popup or dialog drawn where it lies over it.
    QPixmap Composite(QWidget* over) {
        QPixmap shot = window_->grab();
        if (over) {
            QPainter p(&shot);
            // The popup is drawn at its offset from the window's top-left corner, since both are
            // grabbed separately.
            p.drawPixmap(over->mapToGlobal(QPoint(0, 0)) - window_->mapToGlobal(QPoint(0, 0)), over->grab());
        }
        return shot;
    }
    // A dialog as the desktop shows it: the offscreen platform draws no window frame, so the
    // picture gets a plain one with the dialog's caption.
    static QPixmap Framed(QWidget* dialog) {
        const QPixmap body = dialog->grab();
        constexpr int kCaption = 24;
        QPixmap framed(body.width() + 2, body.height() + kCaption + 1);
        framed.fill(QColor(0x5b, 0x6e, 0x8c));
        QPainter p(&framed);
        p.setPen(Qt::white);
        p.drawText(QRect(8, 0, framed.width() - 16, kCaption), Qt::AlignVCenter | Qt::AlignLeft, dialog->windowTitle());
        p.drawPixmap(1, kCaption, body);
        return framed;
    }
    // The window with a dialog, framed, centred where the dialog centred itself.
    QPixmap WithDialog(QWidget* dialog) {
        QPixmap shot = window_->grab();
        const QPixmap framed = Framed(dialog);
        QPainter p(&shot);
        // Centred by integer halves: a 780 px window and a 302 px frame put it at x = 239.
        p.drawPixmap(QPoint((shot.width() - framed.width()) / 2, (shot.height() - framed.height()) / 2), framed);
        return shot;
    }

    std::filesystem::path base_;
    std::shared_ptr<ui::MessageBoxRecorder> boxes_;
    lintara::testing::LoopbackSite site_;
    std::unique_ptr<QMainWindow> window_;
    page::BrowserView* view_ = nullptr;
    // Owned by the view's toolbar; kept only to click it and to place the cursor over it.
    QToolButton* button_ = nullptr;
    com::ComRef<com::IObjectWithSite> site_object_;
    CNuboGetter* getter_ = nullptr;
};

TEST_F(NuboBrowserTest, ContextMenuOffersTheEntryThatFitsTheClickedElement) {
    Open(site_.Url("/news.html"));
    struct Case {
        const char* id;
        const char16_t* entry;
    };
    // A grouped link offers the watch entry. A lone link, or an element that is no link at all,
    // offers the scan.
    const Case cases[] = {
        {"n2", kTextWatchLinks},       // a link of the news list
        {"lone", kTextShowAvailables}, // a link that belongs to no group
        {"plain", kTextShowAvailables} // not a link at all
    };
    for (const Case& c : cases) {
        const QStringList items = RightClick(c.id);
        const QString entry = QString::fromUtf16(c.entry);
        // The entry sits between two separators, above the menu's last group.
        ASSERT_GE(items.size(), 4) << c.id;
        EXPECT_EQ(items.count(entry), 1) << c.id;
        const qsizetype at = items.indexOf(entry);
        EXPECT_EQ(items.value(at - 1), "-") << c.id;
        EXPECT_EQ(items.value(at + 1), "-") << c.id;
        // at + 3 == size leaves exactly one action after the closing separator, which is the
        // menu's last group.
        EXPECT_EQ(at + 3, items.size()) << c.id;
        // The pointers are compared, which only picks the one case whose menu is photographed.
        if (c.entry == kTextWatchLinks) {
            QMenu* menu = view_->ContextMenu();
            Pump(200);
            Save(Composite(menu), "browse_context_menu.png");
        }
        view_->ContextMenu()->close();
    }

    // The same menu shown a second time keeps one entry.
    RightClick("n0");
    QMenu* menu = view_->ContextMenu();
    menu->hide();
    // The same menu object is shown again; its watch entry must not be added a second time.
    menu->popup(QPoint(10, 10));
    int entries = 0;
    for (QAction* a : menu->actions()) entries += a->data().toInt() == kCmdWatchLinks;
    EXPECT_EQ(entries, 1);
    menu->close();
}

TEST_F(NuboBrowserTest, LocalPagesOnlyOfferTheScan) {
    // The same list from a file: even a grouped link offers only the scan.
    const std::filesystem::path file = base_ / "news.html";
    { std::ofstream(file) << kNewsPage.toStdString(); }
    // A file URL: the grouped link n2 still only gets the scan.
    Open(QUrl::fromLocalFile(QString::fromStdString(file.string())).toString());
    EXPECT_TRUE(RightClick("n2").contains(QString::fromUtf16(kTextShowAvailables)));
    view_->ContextMenu()->close();
}

TEST_F(NuboBrowserTest, ConfirmingTheGroupHandsTheWatchToTheClient) {
    Open(site_.Url("/news.html"));
    RightClick("n1");
    QAction* entry = Entry();
    ASSERT_TRUE(entry);
    entry->trigger();
    view_->ContextMenu()->close();
    KListDlg* dialog = getter_->ListDialog();
    ASSERT_TRUE(dialog);
    auto* list = dialog->ItemAs<QTableWidget>(kCtlLinkList);
    ASSERT_TRUE(list);
    // The news list has six items. n1's row shows its text and absolute URL, and the name comes
    // from the page title.
    ASSERT_EQ(list->rowCount(), 6);
    EXPECT_EQ(list->item(1, 1)->text(), "Rail timetable changes from Monday");
    EXPECT_EQ(list->item(1, 2)->text(), site_.Url("/story/1"));
    EXPECT_EQ(dialog->ItemAs<QLineEdit>(kCtlWatchName)->text(), QString::fromUtf16(u"今日新闻"));
    EXPECT_EQ(Outlined(), 6);
    Pump(300);
    Save(WithDialog(dialog), "list_dialog.png");

    // "表中所有链接" switches to the container method: every link of the list, "more" too.
    dialog->ItemAs<QCheckBox>(kCtlAllLinks)->click();
    EXPECT_EQ(getter_->Method(), 3);
    EXPECT_EQ(list->rowCount(), 7);
    EXPECT_EQ(Outlined(), 7);
    dialog->ItemAs<QCheckBox>(kCtlAllLinks)->click();
    EXPECT_EQ(list->rowCount(), 6);

    dialog->ItemAs<QLineEdit>(kCtlWatchName)->setText(QString::fromUtf16(u"本地新闻"));
    dialog->ItemAs<QCheckBox>(kCtlNoTitleDup)->setChecked(true);
    // The reader is created before OK, so the mutex is held and the pipe exists when the hand-off
    // starts.
    PipeReader reader;
    dialog->ItemAs<QPushButton>(kIdOk)->click();
    const std::string body = reader.Take();
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(getter_->ListDialog(), nullptr);
    EXPECT_EQ(Outlined(), 0);  // the hand-off closed the page interaction

    KStrPackerParser message;
    ASSERT_EQ(message.Load(body), 0);
    EXPECT_EQ(message.FieldOr("IndexURL0"), site_.Url("/news.html").toStdString());
    const std::string name = message.FieldOr("Name0");
    std::string expected;
    // Builds UTF-16LE by hand, low byte then high byte per unit, including the terminator pair.
    for (char16_t c : std::u16string(u"本地新闻") + u'\0') expected += {char(c & 0xFF), char(c >> 8)};
    EXPECT_EQ(name, expected);  // UTF-16LE with its terminator
    const cipher::CipherState cipher = cipher::MakeCipherState();
    auto path = cipher::DecipherPacket(cipher, message.FieldOr("path0"));
    ASSERT_TRUE(path);
    KStrPackerParser pathPacket;
    ASSERT_EQ(pathPacket.Load(*path), 0);
    EXPECT_EQ(pathPacket.FieldOr("IndexURL"), message.FieldOr("IndexURL0"));
    // Method 1 is the plain group, unlike method 3 for all links; noTitleDup follows the ticked
    // box.
    EXPECT_EQ(pathPacket.FieldOr("iMethod"), "1");
    EXPECT_EQ(pathPacket.FieldOr("noTitleDup"), "1");
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(NuboBrowserTest, CancelRemovesTheOutlinesAndAFormBodyJoinsTheIndexUrl) {
    Open(site_.Url("/news.html"));
    RightClick("n0");
    Entry()->trigger();
    view_->ContextMenu()->close();
    ASSERT_TRUE(getter_->ListDialog());
    EXPECT_EQ(Outlined(), 6);
    getter_->ListDialog()->ItemAs<QPushButton>(kIdCancel)->click();
    EXPECT_EQ(getter_->ListDialog(), nullptr);
    EXPECT_EQ(Outlined(), 0);

    // A posted form: its body is recorded for the page it leads to.
    QEventLoop loaded;
    // The loop ends on the results page's loadFinished, or after 20 s through the timer below.
    QObject::connect(view_->View()->page(), &QWebEnginePage::loadFinished, &loaded, &QEventLoop::quit);
    Script("document.getElementById('go').click()");
    QTimer::singleShot(20000, &loaded, &QEventLoop::quit);
    loaded.exec();
    Pump(100);
    EXPECT_EQ(site_.LastPost(), "q=bridge&x=1");
    // The posted body is kept under the URL of the page the form led to.
    const auto& bodies = getter_->FormBodies();
    auto it = bodies.find(site_.Url("/results").toStdU16String());
    ASSERT_NE(it, bodies.end());
    EXPECT_EQ(it->second, "q=bridge&x=1");

    RightClick("r1");
    Entry()->trigger();
    view_->ContextMenu()->close();
    ASSERT_TRUE(getter_->ListDialog());
    PipeReader reader;
    getter_->ListDialog()->ItemAs<QPushButton>(kIdOk)->click();
    KStrPackerParser message;
    ASSERT_EQ(message.Load(reader.Take()), 0);
    auto path = cipher::DecipherPacket(cipher::MakeCipherState(), message.FieldOr("path0"));
    ASSERT_TRUE(path);
    KStrPackerParser pathPacket;
    ASSERT_EQ(pathPacket.Load(*path), 0);
    // Inside the enciphered path packet, IndexURL carries the URL, the separator and the form
    // body. IndexURL0 in the message stays the plain URL.
    EXPECT_EQ(pathPacket.FieldOr("IndexURL"),
              site_.Url("/results").toStdString() + std::string(analysis::kFormBodySeparator) + "q=bridge&x=1");
    EXPECT_EQ(message.FieldOr("IndexURL0"), site_.Url("/results").toStdString());
}

TEST_F(NuboBrowserTest, UntitledPageProposesTheDefaultNameAndOnlyTheLinkItselfCounts) {
    Open(site_.Url("/untitled.html"));
    // Text wrapped in a SPAN inside the link is the SPAN, not the link.
    EXPECT_TRUE(RightClick("wrapped").contains(QString::fromUtf16(kTextShowAvailables)));
    view_->ContextMenu()->close();
    RightClick("u1");
    ASSERT_TRUE(Entry());
    EXPECT_EQ(Entry()->data().toInt(), kCmdWatchLinks);
    Entry()->trigger();
    view_->ContextMenu()->close();
    ASSERT_TRUE(getter_->ListDialog());
    // An untitled page proposes the default name.
    EXPECT_EQ(getter_->ListDialog()->ItemAs<QLineEdit>(kCtlWatchName)->text(), QString::fromUtf16(kTextDefaultName));

    // A right-click in the page while the dialog is open ends the page interaction: OK then
    // sends nothing.
    KListDlg* dialog = getter_->ListDialog();
    // The right-click closes the page interaction, so the dialog's OK afterwards starts no
    // hand-off.
    RightClick("u2");
    view_->ContextMenu()->close();
    EXPECT_EQ(Outlined(), 0);
    dialog->ItemAs<QPushButton>(kIdOk)->click();
    EXPECT_EQ(ActiveHandoffs(), 0);
    EXPECT_EQ(getter_->ListDialog(), nullptr);
    Pump(200);
    // With no hand-off there is no start attempt, so no box can appear even after a pause.
    EXPECT_TRUE(boxes_->Boxes().empty());  // no hand-off, so no start error either
}

TEST_F(NuboBrowserTest, ScanOutlinesEveryGroupAndThePromptClearsThem) {
    Open(site_.Url("/news.html"));
    // Cancelling the question leaves the page alone.
    boxes_->QueueAnswer(ui::kIdCancel);
    RightClick("plain");
    Entry()->trigger();
    view_->ContextMenu()->close();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, kTextScanQuestion);
    EXPECT_EQ(boxes_->Boxes()[0].caption, kCaptionNubo);
    EXPECT_EQ(Outlined(), 0);

    boxes_->Clear();
    RightClick("plain");
    Entry()->trigger();
    view_->ContextMenu()->close();
    // Without a queued answer, the scan goes ahead and outlines the six links of the news list.
    EXPECT_EQ(Outlined(), 6);
    KPromtDlg* prompt = getter_->PromptDialog();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->Item(kCtlPromptText)->property("text").toString(), QString::fromUtf16(kTextNextStep));
    Pump(300);
    Save(window_->grab(), "browse_scan_outlines.png");
    Save(Framed(prompt), "prompt_dialog.png");

    // A second scan while the prompt is open keeps that prompt.
    ASSERT_EQ(getter_->ShowAllAvailables(), com::S_OK);
    EXPECT_EQ(getter_->PromptDialog(), prompt);
    // Escape does nothing; OK clears the outlines and the prompt goes.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(prompt, &escape);
    EXPECT_EQ(getter_->PromptDialog(), prompt);
    static_cast<QPushButton*>(prompt->Item(kIdOk))->click();
    EXPECT_EQ(Outlined(), 0);
    EXPECT_EQ(getter_->PromptDialog(), nullptr);

    // A page without groups says so and outlines nothing.
    Open(site_.Url("/empty.html"));
    boxes_->Clear();
    ASSERT_EQ(getter_->ShowAllAvailables(), com::S_OK);
    // The first box is the scan question and the second reports that nothing was found; no prompt
    // follows.
    ASSERT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_EQ(boxes_->Boxes()[1].text, kTextNothingFound);
    EXPECT_EQ(Outlined(), 0);
    EXPECT_EQ(getter_->PromptDialog(), nullptr);
}

TEST_F(NuboBrowserTest, ToolbarButtonOpensItsMenu) {
    Open(site_.Url("/news.html"));
    QStringList texts;
    // click() does not return until the menu closes, so the timer reads the open popup from inside
    // its loop and closes it without a choice.
    QTimer::singleShot(300, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) texts << a->text();
        Save(Composite(menu), "toolbar_menu.png");
        menu->close();  // closing without a choice shows the tip
    });
    QCursor::setPos(button_->mapToGlobal(button_->rect().center()));
    button_->click();
    EXPECT_EQ(texts, QStringList({QString::fromUtf16(kTextOpenMainProgram), QString::fromUtf16(kTextCannotWatch)}));
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, kTextToolbarTip);
    EXPECT_EQ(boxes_->Boxes()[0].caption, kCaptionToolbarTip);

    // One command is reported enabled. A null array gives E_POINTER and a count of zero gives
    // E_INVALIDARG.
    page::OleCommand command;
    EXPECT_EQ(getter_->QueryStatus(&command, 1), com::S_OK);
    EXPECT_EQ(command.flags, page::OLECMDF_ENABLED);
    EXPECT_EQ(getter_->QueryStatus(nullptr, 1), com::E_POINTER);
    EXPECT_EQ(getter_->QueryStatus(&command, 0), com::E_INVALIDARG);
}

TEST_F(NuboBrowserTest, ConfirmedWatchReachesTheRunningClientAndTheService) {
    // The stand-in service and the real client, logged in, in this test's program home.
    kserver::KServerOptions options;
    options.host = "127.0.9.15";
    options.port = 0;
    kserver::KServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    // The client reads the service's host and port from fc.txt in its home.
    std::ofstream(base_ / "home" / "fc.txt") << server.Host() << ":" << server.Port();
    const std::string program = LINTARA_BINARY_DIR "/bin/kwardex";
    // The child runs offscreen with its output sent to /dev/null, passing the single argument "A".
    // It exits with 127 if exec fails.
    pid_t client = ::fork();
    if (client == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("A"), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ASSERT_GT(client, 0);
    // SIGTERM first, then up to 200 × 50 ms = 10 s for the client to end, then SIGKILL and a
    // blocking reap.
    auto stopClient = [client] {
        ::kill(client, SIGTERM);
        for (int i = 0; i < 200 && ::waitpid(client, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
    };
    uint64_t user = 0;
    // Polls the client's config for up to 600 × 50 ms = 30 s. The value starts 10 characters after
    // the match, the length of "CurUserId=", and is read only when a digit stands there.
    for (int i = 0; i < 600 && !user; ++i) {
        std::ifstream in(base_ / "home" / "data" / "Wardex.cfg");
        const std::string config((std::istreambuf_iterator<char>(in)), {});
        if (size_t at = config.find("CurUserId="); at != std::string::npos && std::isdigit(config[at + 10]))
            user = std::stoull(config.substr(at + 10));
        if (!user) std::this_thread::sleep_for(50ms);
    }
    // Login also requires the client to hold the single-instance mutex; otherwise the hand-off
    // would start a second program.
    if (!user || !ipc::NamedMutex::IsHeld(ipc::kMutexName)) {
        stopClient();
        FAIL() << "the client did not log in";
    }

    Open(site_.Url("/news.html"));
    RightClick("n3");
    Entry()->trigger();
    view_->ContextMenu()->close();
    ASSERT_TRUE(getter_->ListDialog());
    getter_->ListDialog()->ItemAs<QLineEdit>(kCtlWatchName)->setText(QString::fromUtf16(u"本地新闻"));
    getter_->ListDialog()->ItemAs<QPushButton>(kIdOk)->click();

    std::vector<kserver::Watch> stored;
    // Polls the service's store for up to 30 s, until the watch sent through the client shows up.
    for (int i = 0; i < 600 && stored.empty(); ++i) {
        stored = server.Core().Store().Watches(user);
        if (stored.empty()) std::this_thread::sleep_for(50ms);
    }
    stopClient();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].indexUrl, site_.Url("/news.html").toStdString());
    EXPECT_EQ(stored[0].displayUrl, site_.Url("/news.html").toStdString());
    EXPECT_NE(stored[0].pathPlain.find("iMethod"), std::string::npos);
    // The addition carries the group's link texts, including n3's.
    EXPECT_NE(stored[0].additionPlain.find("Harbour festival draws record crowds"), std::string::npos);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(NuboBrowserTest, SavedPagesScanAndOfferTheirGroups) {
    // Real pages served from this machine (their outside resources refused): the scan
    // outlines what the finder groups, and a grouped link offers its group.
    const std::filesystem::path pages = std::filesystem::path(LINTARA_SOURCE_DIR) / ".." / "shared" / "pages";
    // Without the saved pages directory the test is skipped, not failed.
    if (!std::filesystem::is_directory(pages)) GTEST_SKIP() << "no saved pages at " << pages;
    for (const char* name : {"archive-of-our-own.html", "breitbart.html", "wikipedia.html"}) {
        std::ifstream in(pages / name, std::ios::binary);
        const std::string html((std::istreambuf_iterator<char>(in)), {});
        site_.SetPage(std::string("/") + name, QByteArray::fromStdString(html));
        Open(site_.Url(QString("/") + name));
        std::string error;
        auto json = view_->Snapshot(page::SnapshotKind::Structure, &error);
        ASSERT_TRUE(json) << name << ": " << error;
        auto document = dom::ParseSnapshot(*json, &error);
        ASSERT_TRUE(document) << name << ": " << error;
        analysis::KLinkFinder finder;
        analysis::KFoundLinkList grouped;
        // Groups found on a snapshot of the same page give the count that the scan must outline.
        finder.FindAllGroups(document.get(), grouped);
        ASSERT_GE(grouped.size(), 3u) << name;

        ASSERT_EQ(getter_->ShowAllAvailables(), com::S_OK);
        EXPECT_EQ(Outlined(), static_cast<int>(grouped.size())) << name;
        // The first outlined link that lies in view offers its group.
        const QVariantList at = Script(
            "(function(){var a=Array.from(document.querySelectorAll('a')).find(function(a){"
            "var r=a.getBoundingClientRect();return a.style.border==='1px solid red'&&r.width>4&&r.height>4&&"
            "r.top>=0&&r.bottom<=window.innerHeight&&r.left>=0&&r.right<=window.innerWidth;});"
            "if(!a)return [];var r=a.getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                                    .toList();
        // The outlines are cleared before the right-click, so each page starts the menu check
        // unoutlined.
        getter_->ClosePageInteraction();
        EXPECT_EQ(Outlined(), 0) << name;
        if (at.size() != 2) continue;  // nothing grouped in view
        view_->OpenContextMenu(QPoint(at[0].toInt(), at[1].toInt()));
        QAction* entry = Entry();
        ASSERT_TRUE(entry) << name;
        // Only a watch entry opens the list dialog; it is cancelled again after its rows are
        // counted.
        if (entry->data().toInt() == kCmdWatchLinks) {
            entry->trigger();
            ASSERT_TRUE(getter_->ListDialog()) << name;
            EXPECT_GE(getter_->ListDialog()->ItemAs<QTableWidget>(kCtlLinkList)->rowCount(), 3) << name;
            getter_->ListDialog()->ItemAs<QPushButton>(kIdCancel)->click();
        }
        view_->ContextMenu()->close();
        EXPECT_EQ(Outlined(), 0) << name;
    }
}

// While the object or factory lives, the module cannot unload (S_FALSE); after both are released
// it can. Unsupported interfaces give E_NOINTERFACE, and an unknown class id gives
// CLASS_E_CLASSNOTAVAILABLE.
TEST(NuboModule, BothClassesComeFromTheirFactories) {
    void* out = nullptr;
    ASSERT_EQ(CNuboModule::Instance().GetClassObject(CLSID_IMyIF, com::IID_IClassFactory, &out), com::S_OK);
    auto factory = com::ComRef<com::IClassFactory>::Adopt(static_cast<com::IClassFactory*>(out));
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IIMyIF, &out), com::S_OK);
    auto object = com::ComRef<IIMyIF>::Adopt(static_cast<IIMyIF*>(out));
    EXPECT_EQ(object->SetRunMode(1), com::S_OK);
    EXPECT_EQ(object->ShowAllAvailables(), com::S_OK);
    EXPECT_EQ(CNuboModule::Instance().CanUnloadNow(), com::S_FALSE);
    EXPECT_EQ(factory->CreateInstance(nullptr, page::IID_IWebBrowser2, &out), com::E_NOINTERFACE);
    EXPECT_EQ(CNuboModule::Instance().GetClassObject(page::IID_IWebBrowser2, com::IID_IClassFactory, &out),
              com::CLASS_E_CLASSNOTAVAILABLE);
    object.reset();
    factory.reset();
    EXPECT_EQ(CNuboModule::Instance().CanUnloadNow(), com::S_OK);
}

}  // namespace
