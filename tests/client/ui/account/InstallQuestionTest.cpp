// The install's autostart question as the user sees it: the Qt presenter's box, offscreen,
// drawn as a window with its caption and Chinese buttons; the answer No leaves autostart off.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/core/account/Autostart.h"
#include "client/core/account/InstallTexts.h"
#include "client/core/account/KInstaller.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/QtMessageBoxPresenter.h"
#include "tests/support/InstallTestPaths.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {
namespace fs = std::filesystem;
using registry::Root;

// The box with a plain window frame and its caption: the offscreen platform draws none.
QPixmap AsWindow(QWidget& box) {
    const QPixmap body = box.grab();
    constexpr int kCaption = 26;
    QPixmap framed(body.width() + 2, body.height() + kCaption + 1);
    framed.fill(QColor(0x3a, 0x6e, 0xa5));
    QPainter p(&framed);
    p.setPen(Qt::white);
    QFont font = box.font();
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(10, 0, framed.width() - 20, kCaption), Qt::AlignVCenter | Qt::AlignLeft, box.windowTitle());
    p.drawPixmap(1, kCaption, body);
    return framed;
}

TEST(InstallQuestion, TheAutostartQuestionShowsAsABoxAndNoLeavesAutostartOff) {
    lintara::testing::App();
    account::testing::TempFolder home;
    InstallPaths paths = account::testing::TestInstallPaths(home.path());
    registry::Registry reg(home.path() / "home" / "registry");
    KInstaller installer(reg, paths);
    installer.start = [](const fs::path&, const std::vector<std::string>&) { return true; };

    auto previous = ui::SetMessageBoxPresenter(std::make_shared<ui::QtMessageBoxPresenter>());
    QString shownText, shownCaption;
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        lintara::testing::Pump(100);
        shownText = box->text();
        shownCaption = box->windowTitle();
        // Labelled in the users' language, as every other text of the client.
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QString::fromUtf16(u"是(&Y)"));
        EXPECT_EQ(box->button(QMessageBox::No)->text(), QString::fromUtf16(u"否(&N)"));
        const QString dir = QStringLiteral(LINTARA_BINARY_DIR "/screens");
        QDir().mkpath(dir);
        EXPECT_TRUE(AsWindow(*box).save(dir + "/install_question.png"));
        box->button(QMessageBox::No)->click();
    });
    timer->start();
    EXPECT_TRUE(installer.Install());
    ui::SetMessageBoxPresenter(previous);

    EXPECT_EQ(shownText, QString::fromUtf8(install_texts::kAutostartQuestion));
    EXPECT_EQ(shownCaption, QString::fromUtf16(install_texts::kCaptionKindly));
    EXPECT_FALSE(reg.GetString(Root::kLocalMachine, kRunKey, kRunValue).has_value());
    EXPECT_FALSE(fs::exists(paths.autostartDir / "KWardex.desktop"));
}

}  // namespace
}  // namespace lintara::account
