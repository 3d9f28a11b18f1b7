// The account's windows against the stand-in service on loopback, with the message-box
// recorder: logging in by hand and back, registration, the password change and the forgotten
// password, recharge, raising the limit, SMS binding, log off and the settings dialog. Each
// test has its own 127.0.14.x address (the push port is fixed).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "client/core/account/Autostart.h"
#include "client/core/account/PasswordForm.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/ui/account/AccountTexts.h"
#include "client/ui/account/CDlgSmsSubscribe.h"
#include "client/ui/account/CDlgSysConfig.h"
#include "client/ui/account/CDlgUserInfo.h"
#include "client/ui/account/PaidDialogs.h"
#include "common/text/Utf.h"
#include "kserver/KServer.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "platform/ui/Clipboard.h"
#include "tests/support/ProxyVariables.h"
#include "tests/support/ClientDoubles.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ServiceTestClient.h"

namespace lintara::account {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lintara::testing::WaitUntil;
namespace st = lintara::kserver::testing;

// No error string is requested, so a reply that does not parse is not reported here. Callers
// notice it only through the values they compare.
Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::istringstream in(text);
    Json::parseFromStream(b, in, &v, nullptr);
    return v;
}

// A client without its main window: the stand-in service, a program home that names it, the
// session registry with short waits, the runner thread, and a stand-in main window that, like
// the real one, takes the main session over as its owner on 1225 with result 0.
class AccountWindows : public ::testing::Test {
protected:
    void Start(int octet) {
        lintara::testing::App();
        boxes_ = std::make_shared<ui::MessageBoxRecorder>();
        ui::SetMessageBoxPresenter(boxes_);
        kserver::KServerOptions o = st::TestOptions(octet);
        // This replaces whatever host TestOptions chose. Octet 3, for example, puts the service on
        // 127.0.14.3.
        o.host = "127.0.14." + std::to_string(octet);
        server_ = std::make_unique<kserver::KServer>(o);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // The home names the service as "host:port", using the port the server reports after
        // Start.
        home_ = std::make_unique<client::test::TempHome>(o.host + ":" + std::to_string(server_->Port()));

        client::SessionEnvironment env;
        // All retry and reconnect waits are cut to fractions of a second, so failures and retries
        // settle well inside the WaitUntil limits below.
        env.timings.registerRetry = 200ms;
        env.timings.loginRetry = 200ms;
        env.timings.reconnect = 200ms;
        env.timings.refusedLogin = 200ms;
        env.timings.subscribeFailure = 100ms;
        env.timings.pushWaitSeconds = 2;
        registry_ = std::make_unique<client::KLoginRegistry>(std::move(env));
        runner_.Start();
        // Only kMsgOperationDone is handled, and it is recorded as the pair (wParam, lParam), that
        // is (operation, result). On result 0 the handler makes main_ the owner of the main
        // session, as the real main window does. This is what HeardByMain(1, 0) and HeardByMain(3,
        // 0) look for later.
        main_ = std::make_unique<ui::QtMessageTarget>([this](ui::PostedMessage& m) {
            if (m.id != ui::kMsgOperationDone) return;
            mainResults_.push_back({static_cast<int>(m.wParam), static_cast<int>(m.lParam)});
            if (m.lParam == 0) {
                client::SharedSessionLock lock(registry_->Lock());
                if (client::KLogin* s = registry_->Main()) s->SetOwner(main_->Handle());
            }
        });
        ui::SetMainWindow(main_->Handle());
        context_.registry = registry_.get();
        // Payment pages are recorded in opened_ rather than opened, and the recharge test checks
        // the exact URL.
        context_.queueRunner = [this](std::unique_ptr<client::KRunner> r) { return runner_.Queue(std::move(r)); };
        context_.openPaymentPage = [this](const std::string& url) { opened_.push_back(url); };
        page_ = std::make_unique<CDlgUserInfo>(context_, nullptr);
        // A fixed size gives every screenshot taken of the page the same dimensions.
        page_->resize(583, 272);
        page_->show();
        registry_->StartMainSession(main_->Handle());
        ASSERT_TRUE(WaitLoggedIn());
        // Waiting for this first result means a later mainResults_.clear() cannot race with it.
        ASSERT_TRUE(WaitUntil([&] { return !mainResults_.empty(); }));  // the first login's 1225
        firstId_ = Current().userId;
        // plainPassword is an optional. The first account, created by the main session, carries
        // the plain password, and the test that logs back into it reuses it.
        firstPassword_ = *Current().plainPassword;
    }

    // The page goes first because it uses context_, which points at registry_. Sessions are
    // stopped before the runner thread ends, and the thread is joined before the registry is
    // destroyed. The proxy choice is process-wide, so it is put back to Direct for the next test.
    // The null check covers a Start that stopped before creating the registry.
    void TearDown() override {
        page_.reset();
        if (registry_) registry_->StopAll();
        runner_.Quit();
        runner_.Join();
        registry_.reset();
        ui::SetMainWindow({});
        main_.reset();
        account::SetProxyChoice(account::ProxyChoice::Direct());
        server_.reset();
        home_.reset();
        ui::SetMessageBoxPresenter(nullptr);
    }

    // Reads under a shared lock and returns a copy. It gives empty credentials while there is no
    // main session.
    client::KLogin::Credentials Current() {
        client::SharedSessionLock lock(registry_->Lock());
        client::KLogin* m = registry_->Main();
        return m ? m->Account().CurrentCredentials() : client::KLogin::Credentials{};
    }
    client::AccountFigures Figures() {
        client::SharedSessionLock lock(registry_->Lock());
        client::KLogin* m = registry_->Main();
        return m ? m->Figures() : client::AccountFigures{};
    }
    // An empty id accepts any logged-in account. A given id waits for that exact account.
    bool WaitLoggedIn(const std::string& id = {}) {
        return WaitUntil([&] {
            client::SharedSessionLock lock(registry_->Lock());
            client::KLogin* m = registry_->Main();
            return m && m->LoggedIn() && (id.empty() || m->Account().UserId() == id);
        }, 15000);
    }
    // It searches every recorded box, not only the last, so callers clear the recorder first when
    // an earlier box could match.
    bool WaitBox(const std::u16string& text, int ms = 10000) {
        return WaitUntil([&] {
            for (const ui::RecordedBox& b : boxes_->Boxes())
                if (b.text == text) return true;
            return false;
        }, ms);
    }
    // It gives an empty RecordedBox when nothing has been shown, so a comparison fails instead of
    // reading past the end.
    ui::RecordedBox LastBox() {
        auto boxes = boxes_->Boxes();
        return boxes.empty() ? ui::RecordedBox{} : boxes.back();
    }
    // The path is relative to the current directory. "<absent>" tells a missing key apart from an
    // empty value.
    std::string UserValue(const std::string& id, const char* key) {
        KIniFile f;
        f.Load("data/users/" + id + "/user.cfg");
        return f.GetValue(kAccountSection, key).value_or("<absent>");
    }
    // The service's own view of the account, through its admin endpoint. It is used to check what
    // was really charged or stored.
    Json::Value AdminAccount(const std::string& id) {
        return ParseJson(st::AdminGet(*server_, "/admin/account?user=" + id));
    }
    // The user id goes into the JSON body as a number and the balance as a string. A failed ASSERT
    // returns only from this helper.
    void SetServerBalance(const std::string& id, const std::string& balance) {
        long status = 0;
        st::AdminPost(*server_, "/admin/balance", "{\"user\": " + id + ", \"balance\": \"" + balance + "\"}", &status);
        ASSERT_EQ(status, 200);
    }
    // Runs fn once the next modal dialog is up (the caller then opens it and blocks).
    template <class Dialog>
    void WhenModal(std::function<void(Dialog&)> fn) {
        // The poll holds a shared_ptr to itself, so each 20 ms single-shot can re-arm it until the
        // active modal widget is a Dialog. fn then runs once, inside the modal loop that the
        // caller's own call started.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [fn, poll] {
            if (auto* d = dynamic_cast<Dialog*>(QApplication::activeModalWidget())) {
                fn(*d);
                return;
            }
            QTimer::singleShot(20, *poll);
        };
        QTimer::singleShot(20, *poll);
    }
    CLoginDlg& Login() { return *page_->LoginForm(); }
    // True if the main window has heard this (operation, result) pair at any point since
    // mainResults_ was last cleared.
    bool HeardByMain(int operation, int result) {
        return std::find(mainResults_.begin(), mainResults_.end(), std::make_pair(operation, result)) !=
               mainResults_.end();
    }
    // The kind index chooses between name and id. The key is set as the combo box's editable text,
    // so it need not be among the known users.
    void FillLogin(int kind, const std::string& key, const std::string& password) {
        Login().ItemAs<QComboBox>(kIdLoginKeyKind)->setCurrentIndex(kind);
        Login().ItemAs<QComboBox>(kIdLoginKey)->setEditText(QString::fromStdString(key));
        Login().ItemAs<QLineEdit>(kIdLoginPassword)->setText(QString::fromStdString(password));
    }

    std::shared_ptr<ui::MessageBoxRecorder> boxes_;
    std::unique_ptr<kserver::KServer> server_;
    std::unique_ptr<client::test::TempHome> home_;
    std::unique_ptr<client::KLoginRegistry> registry_;
    client::RunnerThread runner_;
    std::unique_ptr<ui::QtMessageTarget> main_;
    std::vector<std::pair<int, int>> mainResults_;
    AccountContext context_;
    std::unique_ptr<CDlgUserInfo> page_;
    std::vector<std::string> opened_;
    std::string firstId_, firstPassword_;
};

// All four refusals happen before anything is sent. The third case uses the account that is
// already logged in. Each refusal must show exactly one error box, owned by the page's window, and
// must leave ByHand empty.
TEST_F(AccountWindows, LoginFormRefusesEmptyFieldsAndTheCurrentAccountBeforeSending) {
    Start(1);
    struct Case {
        int kind;
        std::string key, password;
        std::u16string text;
    } cases[] = {
        {kKeyKindName, "", "secret", u"用户名不能为空"},
        {kKeyKindId, "", "secret", u"用户ID不能为空"},
        {kKeyKindId, firstId_, "secret", u"用户已经登陆"},
        {kKeyKindId, "123456", "", u"密码不能为空"},
    };
    for (const Case& c : cases) {
        boxes_->Clear();
        FillLogin(c.kind, c.key, c.password);
        Login().OnLogin();
        ASSERT_EQ(boxes_->Boxes().size(), 1u);
        EXPECT_EQ(LastBox().text, c.text);
        EXPECT_EQ(LastBox().caption, u"登录错误");
        EXPECT_EQ(LastBox().style, ui::kMbOk | ui::kMbIconError);
        EXPECT_EQ(LastBox().owner, page_->window());
        client::SharedSessionLock lock(registry_->Lock());
        EXPECT_EQ(registry_->ByHand(), nullptr) << "nothing may be sent";
    }
}

TEST_F(AccountWindows, LogsInByHandAsASecondAccountAndBack) {
    Start(2);
    // The reply's idUser and pass serve as the credentials of a second account on the service.
    auto second = st::Command(*server_, 14, {});
    const std::string secondId = second["idUser"], secondPassword = second["pass"];
    ASSERT_FALSE(secondId.empty());

    // Wrong password and an unknown account: the service refuses, the form says so.
    for (const auto& [kind, key] : {std::pair{kKeyKindId, secondId}, std::pair{kKeyKindName, std::string("nobody_here")}}) {
        boxes_->Clear();
        FillLogin(kind, key, "wrong-password");
        Login().OnLogin();
        ASSERT_TRUE(WaitBox(u"用户名或密码错误")) << key;
        EXPECT_EQ(LastBox().caption, u"提示");
        // After the service refuses, the login button is enabled again and the main session stays
        // on the first account.
        EXPECT_TRUE(Login().Item(kIdLoginButton)->isEnabled());
        EXPECT_EQ(Current().userId, firstId_);
    }

    // Choosing an id from the list switches the key kind.
    Login().AddKnownUsers({firstId_});
    Login().ItemAs<QComboBox>(kIdLoginKeyKind)->setCurrentIndex(kKeyKindName);
    auto* key = Login().ItemAs<QComboBox>(kIdLoginKey);
    // Activating firstId_ in the list must move the key kind from name to id by itself.
    emit key->activated(key->findText(QString::fromStdString(firstId_)));
    EXPECT_EQ(Login().ItemAs<QComboBox>(kIdLoginKeyKind)->currentIndex(), kKeyKindId);

    FillLogin(kKeyKindId, secondId, secondPassword);
    page_->Refresh();
    lintara::testing::SaveScreenshot(*page_, "login");
    // Clearing first means HeardByMain(1, 0) can only match this login's result.
    mainResults_.clear();
    Login().OnLogin();
    ASSERT_TRUE(WaitLoggedIn(secondId));
    // The form hands the result to the main window, which takes the session over.
    ASSERT_TRUE(WaitUntil([&] { return HeardByMain(1, 0); }));
    {
        client::SharedSessionLock lock(registry_->Lock());
        EXPECT_TRUE(registry_->Main()->Owner() == main_->Handle());
    }
    // A successful login empties the password field.
    EXPECT_TRUE(Login().ItemAs<QLineEdit>(kIdLoginPassword)->text().isEmpty());
    page_->Refresh();
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoId)->text().toStdString(), secondId);

    FillLogin(kKeyKindId, firstId_, firstPassword_);
    Login().OnLogin();
    ASSERT_TRUE(WaitLoggedIn(firstId_));
}

TEST_F(AccountWindows, RegistersTheCurrentAccountUnderANameAndChangesItsPassword) {
    Start(3);
    // The checks in their order.
    struct Case {
        RegistrationInput in;
        std::u16string text;
    } cases[] = {
        {{"", "abcde", "abcde"}, u"请输入用户名"},
        {{"abcd", "abcde", "abcde"}, u"用户名长度只能在5和20之间"},
        {{std::string(21, 'a'), "abcde", "abcde"}, u"用户名长度只能在5和20之间"},
        {{"zhang san", "abcde", "abcde"}, u"用户名含有非法字符 "},
        {{"zhang-san", "abcde", "abcde"}, u"用户名含有非法字符-"},
        {{"zhangsan", "", "abcde"}, u"密码输入不正确"},
        {{"zhangsan", "abcde", "abcdf"}, u"两次密码输入不一致"},
        {{"zhangsan", "abcd", "abcd"}, u"密码长度不能少于5"},
        {{"abcde", "abcde", "abcde"}, u""},
        {{std::string(20, 'a'), "abcde", "abcde"}, u""},
        {{"li@example", "abcde", "abcde"}, u""},
        {{"张三丰ab", "abcde", "abcde"}, u""},
        // Two bytes a Chinese character, as the code page the limits were made for counts.
        {{"张三", "abcde", "abcde"}, u"用户名长度只能在5和20之间"},
        {{"张三丰", "abcde", "abcde"}, u""},
        {{"诸葛孔明字卧龙先生", "abcde", "abcde"}, u""},
        {{"诸葛孔明字卧龙先生啊", "abcde", "abcde"}, u""},
        {{"诸葛孔明字卧龙先生啊a", "abcde", "abcde"}, u"用户名长度只能在5和20之间"},
    };
    // An empty result means accepted. The checks run in a fixed order: name missing, name length,
    // a bad character (named in the message), password missing, mismatch, password length. Length
    // counts a Chinese character as 2, so "张三" is 4 and refused, "张三丰" is 6, and ten characters
    // plus "a" is 21 and refused. '@' is allowed.
    for (const Case& c : cases) EXPECT_EQ(CheckRegistration(c.in), c.text) << c.in.name;

    page_->Refresh();
    // An unnamed account shows the placeholder, and registration stays available.
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoName)->text(), QString::fromUtf16(u"<未注册>"));
    EXPECT_TRUE(page_->Item(kIdRegister)->isEnabled());

    CRegisterDlg reg(context_, page_.get());
    reg.Create();
    reg.show();
    EXPECT_EQ(reg.ItemAs<QLabel>(kIdRegisterUserId)->text().toStdString(), firstId_);
    // Ten Chinese characters reach the checks whole (20 of the form's 29 code-page bytes): the
    // length passes and the next check speaks.
    reg.ItemAs<QLineEdit>(kIdRegisterName)->setText(QString::fromUtf16(u"诸葛孔明字卧龙先生啊"));
    reg.ItemAs<QLineEdit>(kIdRegisterPassword)->setText(QStringLiteral("secret1"));
    reg.ItemAs<QLineEdit>(kIdRegisterConfirm)->setText(QStringLiteral("secret2"));
    reg.OnRegister();
    EXPECT_EQ(LastBox().text, u"两次密码输入不一致");
    reg.ItemAs<QLineEdit>(kIdRegisterName)->setText(QStringLiteral("wang-wu"));
    reg.ItemAs<QLineEdit>(kIdRegisterPassword)->setText(QStringLiteral("secret1"));
    reg.ItemAs<QLineEdit>(kIdRegisterConfirm)->setText(QStringLiteral("secret1"));
    reg.OnRegister();
    // '-' is refused even when both passwords match, and the message names the offending
    // character.
    EXPECT_EQ(LastBox().text, u"用户名含有非法字符-");
    EXPECT_EQ(LastBox().style, ui::kMbOk | ui::kMbIconError);
    reg.ItemAs<QLineEdit>(kIdRegisterName)->setText(QStringLiteral("wangwu2024"));
    reg.ItemAs<QLineEdit>(kIdRegisterEmail)->setText(QStringLiteral("wangwu@example.org"));
    lintara::testing::SaveScreenshot(reg, "register");
    reg.OnRegister();
    ASSERT_TRUE(WaitBox(u"注册成功"));
    EXPECT_EQ(Current().userName, "wangwu2024");
    // The stored password is the PasswordForm of what was typed, never the plain text, with
    // encrypt set to "1".
    EXPECT_EQ(UserValue(firstId_, "UserName"), "wangwu2024");
    EXPECT_EQ(UserValue(firstId_, "pass"), PasswordForm("secret1"));
    EXPECT_EQ(UserValue(firstId_, "encrypt"), "1");
    page_->Refresh();
    // Once the account has a name, it cannot be registered again.
    EXPECT_FALSE(page_->Item(kIdRegister)->isEnabled());
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoPassword)->text(), QString::fromUtf16(u"<保密>"));

    CDlgChgPass chg(context_, page_.get());
    chg.Create();
    chg.show();
    auto fill = [&](const char* oldPw, const char* newPw, const char* again, const char* screenshot = nullptr) {
        chg.ItemAs<QLineEdit>(kIdOldPassword)->setText(QString::fromUtf8(oldPw));
        chg.ItemAs<QLineEdit>(kIdNewPassword)->setText(QString::fromUtf8(newPw));
        chg.ItemAs<QLineEdit>(kIdNewPasswordAgain)->setText(QString::fromUtf8(again));
        if (screenshot) lintara::testing::SaveScreenshot(chg, screenshot);
        chg.OnChange();
    };
    struct Refusal {
        const char *oldPw, *newPw, *again;
        std::u16string text;
    } refusals[] = {
        {"", "abcde", "abcde", u"必须输入旧密码"},
        {"secret1", "", "abcde", u"新密码输入不正确"},
        {"secret1", "abcde", "abcdx", u"两次新密码输入不一致"},
        {"secret1", "abcd", "abcd", u"密码长度不能少于5"},
    };
    // The local refusals are shown at once, without waiting on the service.
    for (const Refusal& r : refusals) {
        fill(r.oldPw, r.newPw, r.again);
        EXPECT_EQ(LastBox().text, r.text);
        EXPECT_EQ(LastBox().caption, u"提示");
    }
    fill("secret1", "abcde", "abcde", "change_password");
    ASSERT_TRUE(WaitBox(u"修改成功"));
    EXPECT_EQ(UserValue(firstId_, "pass"), PasswordForm("abcde"));
    EXPECT_EQ(UserValue(firstId_, "encrypt"), "1");
    // The session's in-memory credentials change along with the file.
    EXPECT_EQ(registry_->Current().passForm, PasswordForm("abcde"));
    // The old password no longer opens the account; the new one does.
    EXPECT_EQ(st::Command(*server_, 15, {{"id", firstId_}, {"pass", PasswordForm("secret1")}})["Result"], "4001");
    // The new password's form opens the account on the service.
    EXPECT_EQ(st::Command(*server_, 15, {{"id", firstId_}, {"pass", PasswordForm("abcde")}})["Result"], "0");
    // A wrong old password is refused by the service.
    boxes_->Clear();
    // secret1 is no longer the password, so the service refuses the change.
    fill("secret1", "fghij", "fghij");
    ASSERT_TRUE(WaitBox(u"修改失败"));
}

TEST_F(AccountWindows, ForgottenPasswordReportsWhetherTheAccountExists) {
    Start(4);
    FillLogin(kKeyKindId, firstId_, "");
    Login().OnForgotPassword();
    // The button is disabled while the request is outstanding and enabled again once the answer's
    // box appears.
    EXPECT_FALSE(Login().Item(kIdForgotButton)->isEnabled());
    ASSERT_TRUE(WaitBox(u"已经把密码发送到保密邮箱！"));
    EXPECT_TRUE(Login().Item(kIdForgotButton)->isEnabled());
    boxes_->Clear();
    FillLogin(kKeyKindName, "nobody_here", "");
    Login().OnForgotPassword();
    ASSERT_TRUE(WaitBox(u"用户名或ID不存在"));
    // An empty key does nothing.
    boxes_->Clear();
    FillLogin(kKeyKindName, "", "");
    Login().OnForgotPassword();
    // An empty key sends nothing and shows no box.
    EXPECT_TRUE(Login().Item(kIdForgotButton)->isEnabled());
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(AccountWindows, RechargeOpensThePaymentPageAndTheBalanceFollowsTheService) {
    Start(5);
    page_->Refresh();
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoBalance)->text(), QStringLiteral("0.00"));
    bool waited = false;
    WhenModal<CDlgRecharge>([&](CDlgRecharge& amount) {
        amount.ItemAs<QLineEdit>(kIdRechargeAmount)->setText(QStringLiteral("50"));
        lintara::testing::SaveScreenshot(amount, "recharge");
        // Whatever is typed stays the amount: it cannot add parameters of its own.
        amount.ItemAs<QLineEdit>(kIdRechargeAmount)->setText(QStringLiteral("20&userId=1"));
        // This inner poll is armed before OK is clicked and fires only once this callback has
        // returned. By then the click has made the waiting form the active modal, and
        // IsWaitingForm tells it apart from the amount form, since both are CDlgRecharge.
        WhenModal<CDlgRecharge>([&](CDlgRecharge& waiting) {
            EXPECT_TRUE(waiting.IsWaitingForm());
            // The user pays in the browser meanwhile.
            SetServerBalance(firstId_, "12.50");
            waited = true;
            waiting.ItemAs<QPushButton>(kIdOk)->click();
        });
        amount.ItemAs<QPushButton>(kIdOk)->click();
    });
    // This blocks in the modal loop until both forms have closed. The polls above run inside that
    // loop.
    page_->OnCommand(kIdRecharge);
    EXPECT_TRUE(waited);
    ASSERT_EQ(opened_.size(), 1u);
    // The amount is percent-encoded, so "20&userId=1" becomes "20%26userId%3D1" and cannot add a
    // parameter.
    EXPECT_EQ(opened_[0], client::WebBaseUrl() + "/alipay/index.html?userId=" + firstId_ + "&Amount=20%26userId%3D1");
    // Closing the waiting form asks the service again, so the page shows the 12.50 set on the
    // service meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return page_->ItemAs<QLabel>(kIdInfoBalance)->text() == QStringLiteral("12.50"); }));
    EXPECT_EQ(Figures().balance, "12.50");
}

TEST_F(AccountWindows, RaisingTheLimitChargesWhatTheServiceComputes) {
    Start(6);
    SetServerBalance(firstId_, "10.00");
    {
        client::ExclusiveSessionLock lock(registry_->Lock());
        // An exclusive lock is needed because the client's own figures are written, not just read.
        registry_->Main()->Figures().balance = "10.00";
    }
    auto open = [&] {
        auto dlg = std::make_unique<CDlgIncLimit>(context_, page_.get());
        dlg->Create();
        dlg->show();
        return dlg;
    };
    auto enter = [](CDlgIncLimit& dlg, const char* count, const char* days) {
        dlg.ItemAs<QLineEdit>(kIdLimitCount)->setText(QString::fromUtf8(count));
        dlg.ItemAs<QLineEdit>(kIdLimitDays)->setText(QString::fromUtf8(days));
        dlg.Recompute();
    };
    auto dlg = open();
    EXPECT_EQ(dlg->ItemAs<QLabel>(kIdLimitCurrent)->text(), QString::fromUtf16(u"您当前关注数上限为：6 截止日期：无期限"));
    struct Refusal {
        const char *count, *days;
        std::u16string text;
    } refusals[] = {
        {"0", "10", u"请输入有效数值。"},
        {"5", "", u"请输入有效数值。"},
        {"1", "301", u"天数不能大于300。"},
        {"100", "300", u"数值过大：增加的关注数与天数的乘积不能超过24855。"},
    };
    // The refusals cover: zero count, empty days, days over 300, and a product over 24855 (100 ×
    // 300 = 30000). Each leaves the dialog open.
    for (const Refusal& r : refusals) {
        enter(*dlg, r.count, r.days);
        dlg->OnConfirm();
        EXPECT_EQ(LastBox().text, r.text) << r.count << "x" << r.days;
        EXPECT_TRUE(dlg->isVisible());
    }
    enter(*dlg, "1", "300");
    // 1 watch for 300 days at 0.08 a watch-day costs 24.00, which passes the dialog's checks even
    // though the balance is 10.00.
    EXPECT_NEAR(dlg->Cost(), 24.0, 0.001);  // 300 days are allowed, the balance decides
    enter(*dlg, "10", "10");
    EXPECT_NEAR(dlg->Cost(), 8.0, 0.001);
    EXPECT_TRUE(dlg->ItemAs<QLabel>(kIdLimitResult)->text().endsWith(QString::fromUtf16(u"所需费用为：8.00元")));
    lintara::testing::SaveScreenshot(*dlg, "raise_limit");
    // The service charges 10 × 10 × 0.08 = 8.00, leaving 2.00 on both sides, and the client
    // records the extra 10 watches for 10 days.
    dlg->OnConfirm();
    ASSERT_TRUE(WaitBox(u"操作成功!"));
    EXPECT_EQ(AdminAccount(firstId_)["balance"].asString(), "2.00");
    EXPECT_EQ(Figures().balance, "2.00");
    EXPECT_EQ(Figures().liiExtra, 10);
    EXPECT_EQ(Figures().liiDays, 10);

    // The client's own figures refuse what the balance cannot pay, and close the dialog.
    dlg = open();
    enter(*dlg, "10", "30");  // 30 days less the 10 paid: 16.00
    EXPECT_NEAR(dlg->Cost(), 16.0, 0.01);
    boxes_->Clear();
    // 16.00 is more than the client's 2.00, so the dialog refuses locally and closes without
    // sending.
    dlg->OnConfirm();
    EXPECT_EQ(LastBox().text, u"余额不足，请充值先。");
    EXPECT_FALSE(dlg->isVisible());

    // A client that believes in a larger balance is refused by the service's own figures.
    {
        client::ExclusiveSessionLock lock(registry_->Lock());
        registry_->Main()->Figures().balance = "100.00";
    }
    dlg = open();
    enter(*dlg, "10", "30");
    boxes_->Clear();
    // The client now thinks it has 100.00 and sends the request. The service answers with its own
    // refusal text, and its balance stays 2.00.
    dlg->OnConfirm();
    ASSERT_TRUE(WaitBox(u"余额不足!"));
    EXPECT_EQ(AdminAccount(firstId_)["balance"].asString(), "2.00");
}

TEST_F(AccountWindows, AShrinkingQuotaAsksWhichWatchesToRemoveFirst) {
    Start(7);
    SetServerBalance(firstId_, "10.00");
    {
        client::ExclusiveSessionLock lock(registry_->Lock());
        registry_->Main()->Figures().balance = "10.00";
        for (uint64_t id = 1; id <= 8; ++id) {
            client::KWatchRecord w;
            w.pathId = id;
            w.hash = id;
            w.name = "watch";
            registry_->Main()->Watches().Put(w);
        }
    }
    std::vector<std::pair<std::u16string, int>> asked;
    bool answer = false;
    // The hook records the prompt and the surplus and returns answer. false means the user
    // cancelled the removal.
    context_.chooseWatchesToRemove = [&](QWidget*, const std::u16string& prompt, int surplus) {
        asked.push_back({prompt, surplus});
        return answer;
    };
    CDlgIncLimit dlg(context_, page_.get());
    dlg.Create();
    dlg.show();
    dlg.ItemAs<QLineEdit>(kIdLimitCount)->setText(QStringLiteral("1"));
    dlg.ItemAs<QLineEdit>(kIdLimitDays)->setText(QStringLiteral("5"));
    dlg.Recompute();
    dlg.OnConfirm();
    ASSERT_EQ(asked.size(), 1u);
    // 8 watches against the new limit of 7 gives a surplus of 1.
    EXPECT_EQ(asked[0].first, u"您目前的关注了8项，超出了预定的最大上限7，请选择1项进行删除");
    EXPECT_EQ(asked[0].second, 1);
    // Cancelled: nothing is bought.
    EXPECT_TRUE(dlg.Item(kIdOk)->isEnabled());
    // The pause gives any request time to reach the service before the unchanged balance is
    // checked.
    lintara::testing::Pump(300);
    EXPECT_EQ(AdminAccount(firstId_)["balance"].asString(), "10.00");
    answer = true;
    dlg.OnConfirm();
    ASSERT_TRUE(WaitBox(u"操作成功!"));
    // 1 watch for 5 days at 0.08 costs 0.40, so 10.00 becomes 9.60.
    EXPECT_EQ(AdminAccount(firstId_)["balance"].asString(), "9.60");
}

TEST_F(AccountWindows, BindsAPhoneInTwoStepsAndTheWaitSurvivesAReopen) {
    Start(8);
    // The last submission time is static and shared by every dialog, so it is cleared to keep a
    // countdown from an earlier test from locking the phone field.
    CDlgSmsSubscribe::SetLastPhoneSubmission(std::nullopt);
    auto dlg = std::make_unique<CDlgSmsSubscribe>(context_, 2, std::nullopt, page_.get());
    dlg->Create();
    dlg->show();
    EXPECT_FALSE(dlg->Item(kIdSmsCode)->isEnabled());
    EXPECT_FALSE(dlg->Item(kIdOk)->isEnabled());
    // An empty phone number is refused with a box before anything is sent.
    dlg->OnSendPhone();
    EXPECT_EQ(LastBox().text, u"请输入正确手机号!");
    EXPECT_EQ(LastBox().caption, u"错误");
    dlg->ItemAs<QLineEdit>(kIdSmsPhone)->setText(QStringLiteral("13800138000"));
    dlg->OnSendPhone();
    // Once the phone is accepted, the code field opens and the phone and send controls lock for
    // the countdown.
    ASSERT_TRUE(WaitUntil([&] { return dlg->Item(kIdSmsCode)->isEnabled(); }));
    EXPECT_FALSE(dlg->Item(kIdSmsPhone)->isEnabled());
    EXPECT_FALSE(dlg->Item(kIdSmsSend)->isEnabled());
    EXPECT_TRUE(dlg->ItemAs<QPushButton>(kIdSmsSend)->text().startsWith(QString::fromUtf16(u"请稍等(")));
    const std::string code = AdminAccount(firstId_)["smsCode"].asString();
    ASSERT_FALSE(code.empty());
    // The code typed is chosen to differ from the real one, so the first attempt is always wrong.
    dlg->ItemAs<QLineEdit>(kIdSmsCode)->setText(QStringLiteral("000000") == QString::fromStdString(code)
                                                    ? QStringLiteral("111111")
                                                    : QStringLiteral("000000"));
    lintara::testing::SaveScreenshot(*dlg, "sms_bind");
    dlg->OnSubscribe();
    ASSERT_TRUE(WaitBox(u"验证码错误!"));
    dlg->ItemAs<QLineEdit>(kIdSmsCode)->setText(QString::fromStdString(code));
    dlg->OnSubscribe();
    ASSERT_TRUE(WaitBox(u"订阅成功!"));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Figures().phoneNo, "13800138000");
    EXPECT_EQ(AdminAccount(firstId_)["phone"].asString(), "13800138000");

    // Reopened 50 seconds after the submission: 150 seconds left, the phone field locked.
    CDlgSmsSubscribe::SetLastPhoneSubmission(CDlgSmsSubscribe::Clock::now() - 50s);
    dlg = std::make_unique<CDlgSmsSubscribe>(context_, 2, std::nullopt, page_.get());
    dlg->Create();
    dlg->show();
    // The countdown runs from the static submission time, so a new dialog resumes it, showing the
    // seconds left: 150 here.
    EXPECT_EQ(dlg->ItemAs<QPushButton>(kIdSmsSend)->text(), QString::fromUtf16(u"请稍等(150)"));
    EXPECT_FALSE(dlg->Item(kIdSmsPhone)->isEnabled());
    EXPECT_FALSE(dlg->Item(kIdSmsSend)->isEnabled());
    // At the end of the wait "确定" offers to send again.
    for (int i = dlg->Counter(); i <= kSmsCountdownSeconds; ++i) dlg->Tick();
    // Ticking from Counter() up to and including kSmsCountdownSeconds takes the countdown to its
    // end.
    EXPECT_EQ(dlg->ItemAs<QPushButton>(kIdSmsSend)->text(), QString::fromUtf16(u"重新发送"));
    EXPECT_TRUE(dlg->Item(kIdSmsSend)->isEnabled());
    EXPECT_TRUE(dlg->Item(kIdSmsPhone)->isEnabled());
    dlg.reset();

    // The page shows the phone and offers to unbind it; No is the question's default.
    SetServerBalance(firstId_, "3.20");
    {
        client::ExclusiveSessionLock lock(registry_->Lock());
        registry_->Main()->Figures().balance = "3.20";
    }
    page_->Refresh();
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoPhone)->text(), QStringLiteral("13800138000"));
    EXPECT_TRUE(page_->Item(kIdUnbindPhone)->isEnabled());
    lintara::testing::SaveScreenshot(*page_, "account_page");
    boxes_->Clear();
    // The recorder gives the question box the queued answer. With No, exactly one box appears and
    // the unbind button stays enabled.
    boxes_->QueueAnswer(ui::kIdNo);
    page_->OnCommand(kIdUnbindPhone);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(LastBox().text, u"您确实要解除绑定吗?");
    EXPECT_EQ(LastBox().style, ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
    EXPECT_TRUE(page_->Item(kIdUnbindPhone)->isEnabled());
    boxes_->QueueAnswer(ui::kIdYes);
    page_->OnCommand(kIdUnbindPhone);
    ASSERT_TRUE(WaitBox(u"解除绑定成功!"));
    // After unbinding, the page shows the placeholder and disables the button, and the service
    // keeps no phone.
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoPhone)->text(), QString::fromUtf16(u"<未绑定>"));
    EXPECT_FALSE(page_->Item(kIdUnbindPhone)->isEnabled());
    EXPECT_EQ(AdminAccount(firstId_)["phone"].asString(), "");
}

TEST_F(AccountWindows, FeedAddressesAreCopiedAndAResetAsksFirstThenVoidsTheOldOne) {
    Start(10);
    page_->Refresh();
    ASSERT_TRUE(page_->Item(kIdCopyAllFeeds)->isEnabled());
    ASSERT_TRUE(page_->Item(kIdResetFeed)->isEnabled());
    EXPECT_EQ(page_->ItemAs<QPushButton>(kIdCopyAllFeeds)->text(), QString::fromUtf16(u"复制全部订阅源地址"));
    EXPECT_EQ(page_->ItemAs<QPushButton>(kIdResetFeed)->text(), QString::fromUtf16(u"重置订阅源地址"));
    lintara::testing::SaveScreenshot(*page_, "account_page_feeds");
    const std::string prefix = client::WebBaseUrl() + "/feed/";
    auto copied = [] { return text::Utf16ToUtf8(ui::ClipboardText()); };

    // Other text is placed on the clipboard first, so the copy can be seen to replace it.
    ui::SetClipboardText(u"something else");
    page_->OnCommand(kIdCopyAllFeeds);
    ASSERT_TRUE(WaitBox(u"全部关注的订阅源地址已复制到剪贴板，可粘贴到任何订阅源阅读器中。"));
    EXPECT_EQ(LastBox().caption, u"提示");
    const std::string first = copied();
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    // The part between the prefix and ".atom" must be 43 characters.
    ASSERT_EQ(first.size(), prefix.size() + 43 + 5) << first;
    EXPECT_EQ(first.substr(first.size() - 5), ".atom");
    EXPECT_EQ(st::Get(first).status, 200);
    EXPECT_TRUE(page_->Item(kIdCopyAllFeeds)->isEnabled());

    // The question comes first, No its default; No changes nothing.
    boxes_->Clear();
    boxes_->QueueAnswer(ui::kIdNo);
    page_->OnCommand(kIdResetFeed);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(LastBox().text,
              u"重置后，以前复制的订阅源地址将全部失效，需要在阅读器中换成新地址。\n您确定要重置订阅源地址吗？");
    EXPECT_EQ(LastBox().style, ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
    // The pause shows that a No sends nothing: no further box appears, and the old address still
    // answers 200.
    lintara::testing::Pump(300);
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(st::Get(first).status, 200);

    boxes_->QueueAnswer(ui::kIdYes);
    page_->OnCommand(kIdResetFeed);
    ASSERT_TRUE(WaitBox(u"订阅源地址已重置，新的全部订阅源地址已复制到剪贴板。"));
    const std::string second = copied();
    ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
    EXPECT_NE(second, first);
    // After the reset, the old address answers 404 and the new one 200.
    EXPECT_EQ(st::Get(first).status, 404);
    EXPECT_EQ(st::Get(second).status, 200);

    // The service cannot be reached: the box says so, the clipboard keeps what it had.
    server_->Stop();
    // With the service stopped, the copy fails with a box and the clipboard keeps the last good
    // address.
    boxes_->Clear();
    page_->OnCommand(kIdCopyAllFeeds);
    ASSERT_TRUE(WaitBox(u"获取订阅源地址失败，请稍后重试。"));
    EXPECT_EQ(copied(), second);
}

TEST_F(AccountWindows, LogOffContinuesWithANewAccount) {
    Start(9);
    mainResults_.clear();
    page_->OnCommand(kIdLogOff);
    // The button stays disabled until the new account is logged in.
    EXPECT_FALSE(page_->Item(kIdLogOff)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] {
        const std::string id = Current().userId;
        return !id.empty() && id != firstId_ && page_->Item(kIdLogOff)->isEnabled();
    }, 15000));
    // Operation 3 with result 0 makes main_ the owner of the new session.
    ASSERT_TRUE(WaitUntil([&] { return HeardByMain(3, 0); }));
    {
        client::SharedSessionLock lock(registry_->Lock());
        EXPECT_TRUE(registry_->Main()->Owner() == main_->Handle());
    }
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoId)->text().toStdString(), Current().userId);
    EXPECT_EQ(page_->ItemAs<QLabel>(kIdInfoName)->text(), QString::fromUtf16(u"<未注册>"));
}

// The settings dialog over its own configuration file, registry and autostart folder.
class SettingsDialog : public AccountWindows {
protected:
    // Opening again replaces and destroys any earlier dialog. The install path passed here becomes
    // the autostart Run value, with " M" appended.
    void Open() {
        dlg_ = std::make_unique<CDlgSysConfig>(*store_, *reg_, "/opt/lintara/kwardex", home_->Path() / "autostart",
                                               page_.get());
        dlg_->Create();
        dlg_->show();
    }
    template <class T>
    T* Ctl(int id) { return dlg_->ItemAs<T>(id); }
    // The store is given the registry through a shared_ptr whose deleter does nothing, so it never
    // owns or frees it.
    void StartSettings(int octet) {
        Start(octet);
        store_ = std::make_unique<SettingsStore>(home_->Path() / "data" / "Wardex.cfg");
        store_->LoadAppSettings();
        store_->SetMainSessionTarget(std::shared_ptr<MainSessionSettingsTarget>(registry_.get(), [](auto*) {}));
        reg_ = std::make_unique<registry::Registry>(home_->Path() / "registry");
    }
    // The dialog and the store's pointer to the registry go before the base class destroys the
    // registry.
    void TearDown() override {
        dlg_.reset();
        if (store_) store_->SetMainSessionTarget(nullptr);
        AccountWindows::TearDown();
    }
    // Each call loads the file afresh, so it sees only what has been written to disk.
    std::string AppValue(const char* key) {
        KIniFile f;
        f.Load(home_->Path() / "data" / "Wardex.cfg");
        return f.GetValue(kAppSection, key).value_or("<absent>");
    }
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<registry::Registry> reg_;
    std::unique_ptr<CDlgSysConfig> dlg_;
};

TEST_F(SettingsDialog, EveryFieldIsSavedAndReadBack) {
    StartSettings(10);
    Open();
    // The defaults are: direct connection with the host field disabled, auto upgrade on, autostart
    // off, a 30-second pop-up stay, and three notification styles.
    EXPECT_TRUE(Ctl<QRadioButton>(kIdProxyDirect)->isChecked());
    EXPECT_FALSE(Ctl<QLineEdit>(kIdProxyHost)->isEnabled());
    EXPECT_TRUE(Ctl<QCheckBox>(kIdAutoUpgrade)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(kIdNoAutostart)->isChecked());
    EXPECT_EQ(Ctl<QLineEdit>(kIdPopupWait)->text(), QStringLiteral("30"));
    QComboBox* styles = Ctl<QComboBox>(kIdNotifyStyle);
    ASSERT_EQ(styles->count(), 3);
    EXPECT_EQ(styles->currentText(), QString::fromUtf16(u"自动（按桌面选择）"));
    EXPECT_EQ(styles->itemText(1), QString::fromUtf16(u"屏幕角落滑出的弹框"));
    EXPECT_EQ(styles->itemText(2), QString::fromUtf16(u"桌面的通知服务"));
    EXPECT_EQ(Ctl<QRadioButton>(kIdProxySystem)->text(), QString::fromUtf16(u"使用系统的代理设置"));

    Ctl<QRadioButton>(kIdProxyCustom)->click();
    EXPECT_TRUE(Ctl<QLineEdit>(kIdProxyHost)->isEnabled());
    Ctl<QLineEdit>(kIdProxyHost)->setText(QStringLiteral("proxy.example.org"));
    Ctl<QLineEdit>(kIdProxyPort)->setText(QStringLiteral("3128"));
    Ctl<QLineEdit>(kIdFilterText)->setText(QString::fromUtf16(u"新闻 体育"));
    for (int id : {kIdDisablePopup, kIdDisableChat, kIdDisableIconBlink, kIdDisableSound})
        Ctl<QCheckBox>(id)->setChecked(true);
    Ctl<QCheckBox>(kIdNoAutostart)->setChecked(false);
    Ctl<QLineEdit>(kIdPopupWait)->setText(QStringLiteral("45"));
    styles->setCurrentIndex(kNotifyDesktopService);
    lintara::testing::SaveScreenshot(*dlg_, "settings");
    dlg_->OnConfirm();
    EXPECT_FALSE(dlg_->isVisible());
    // The style is saved as its index, and kNotifyDesktopService is item 2.
    EXPECT_EQ(AppValue("NotifyStyle"), "2");

    EXPECT_EQ(AppValue("ProxyType"), "2");
    EXPECT_EQ(AppValue("Proxy"), "proxy.example.org");
    EXPECT_EQ(AppValue("Port"), "3128");
    EXPECT_EQ(AppValue("AutoUpdate"), "1");
    // The new proxy is in force at once, not only at the next start.
    EXPECT_EQ(CurrentProxyChoice(), ProxyChoice::Fixed({"proxy.example.org", 3128}));
    // Account settings reach the account's user.cfg only through SaveUserSettings.
    registry_->SaveUserSettings();
    for (const char* key : {"DisablePopup", "DisableChat", "DisableIconBlink", "DisableMsgSound"})
        EXPECT_EQ(UserValue(firstId_, key), "1") << key;
    EXPECT_EQ(UserValue(firstId_, "PoputWait"), "45");
    EXPECT_EQ(UserValue(firstId_, "ContainedText"), "新闻 体育");
    // Autostart: the Run value and its desktop mirror.
    EXPECT_EQ(reg_->GetString(registry::Root::kLocalMachine, kRunKey, kRunValue), "/opt/lintara/kwardex M");
    // The autostart .desktop file is written next to the Run value.
    EXPECT_TRUE(fs::exists(home_->Path() / "autostart" / "KWardex.desktop"));

    // Read back from the files by a fresh store: the machine-wide keys; the account keys from
    // the account's file.
    SettingsStore reread(home_->Path() / "data" / "Wardex.cfg");
    reread.LoadAppSettings();
    KIniFile account;
    account.Load("data/users/" + firstId_ + "/user.cfg");
    reread.LoadAccountSettings(account);
    // store_ is rebuilt from the files the same way, and the dialog is reopened over it, so every
    // field shown comes from disk.
    store_ = std::make_unique<SettingsStore>(home_->Path() / "data" / "Wardex.cfg");
    store_->LoadAppSettings();
    store_->LoadAccountSettings(account);
    Open();
    EXPECT_TRUE(Ctl<QRadioButton>(kIdProxyCustom)->isChecked());
    EXPECT_EQ(Ctl<QLineEdit>(kIdProxyHost)->text(), QStringLiteral("proxy.example.org"));
    EXPECT_EQ(Ctl<QLineEdit>(kIdProxyPort)->text(), QStringLiteral("3128"));
    EXPECT_EQ(Ctl<QLineEdit>(kIdFilterText)->text(), QString::fromUtf16(u"新闻 体育"));
    EXPECT_TRUE(Ctl<QCheckBox>(kIdAutoUpgrade)->isChecked());  // checked on every opening
    for (int id : {kIdDisablePopup, kIdDisableChat, kIdDisableIconBlink, kIdDisableSound})
        EXPECT_TRUE(Ctl<QCheckBox>(id)->isChecked()) << id;
    EXPECT_FALSE(Ctl<QCheckBox>(kIdNoAutostart)->isChecked());
    EXPECT_EQ(Ctl<QLineEdit>(kIdPopupWait)->text(), QStringLiteral("45"));
    EXPECT_EQ(Ctl<QComboBox>(kIdNotifyStyle)->currentIndex(), kNotifyDesktopService);

    // Switching autostart off removes both; a filter of blanks removes the filter.
    Ctl<QCheckBox>(kIdNoAutostart)->setChecked(true);
    Ctl<QLineEdit>(kIdFilterText)->setText(QStringLiteral("   "));
    Ctl<QRadioButton>(kIdProxyDirect)->click();
    EXPECT_FALSE(Ctl<QLineEdit>(kIdProxyPort)->isEnabled());
    dlg_->OnConfirm();
    // Turning autostart off removes the Run value and the .desktop file. Blanks alone leave no
    // filter words.
    EXPECT_FALSE(AutostartPresent(*reg_));
    EXPECT_FALSE(fs::exists(home_->Path() / "autostart" / "KWardex.desktop"));
    EXPECT_TRUE(store_->Current().filterWords.empty());
    EXPECT_EQ(CurrentProxyChoice(), ProxyChoice::Direct());
    EXPECT_EQ(AppValue("Proxy"), "proxy.example.org");  // kept, not used
}

TEST_F(SettingsDialog, RefusedProxyOrStayTimeChangesNothing) {
    StartSettings(11);
    struct Case {
        const char *host, *port, *stay;
        std::u16string text, caption;
        bool closes;
    } cases[] = {
        {"proxy.example.org", "0", "30", u"请输入正确的代理端口", u"错误", true},
        {"0.0.0.1", "8080", "30", u"请输入正确的代理地址", u"错误", true},
        {"proxy.example.org", "8080", "9", u"请输入一个介于10和2000000之间的整数。", u"提示", false},
        // Once accepted, its milliseconds overflowed the pop-up's 32-bit stay.
        {"proxy.example.org", "8080", "200000000", u"请输入一个介于10和2000000之间的整数。", u"提示", false},
    };
    for (const Case& c : cases) {
        // Each case opens a fresh dialog, since the proxy refusals close it.
        Open();
        Ctl<QRadioButton>(kIdProxyCustom)->click();
        Ctl<QLineEdit>(kIdProxyHost)->setText(QString::fromUtf8(c.host));
        Ctl<QLineEdit>(kIdProxyPort)->setText(QString::fromUtf8(c.port));
        Ctl<QLineEdit>(kIdPopupWait)->setText(QString::fromUtf8(c.stay));
        Ctl<QCheckBox>(kIdDisablePopup)->setChecked(true);
        Ctl<QCheckBox>(kIdNoAutostart)->setChecked(false);
        dlg_->OnConfirm();
        EXPECT_EQ(LastBox().text, c.text);
        EXPECT_EQ(LastBox().caption, c.caption);
        EXPECT_EQ(dlg_->isVisible(), !c.closes);
        // Nothing is stored by a refused confirm: the proxy stays direct, pop-ups stay enabled, no
        // autostart appears, and ProxyType is never written.
        EXPECT_EQ(store_->Current().proxyType, kProxyDirect);
        EXPECT_EQ(store_->Current().disablePopup, 0);
        EXPECT_FALSE(AutostartPresent(*reg_));
        // The longest stay accepted, 2000000 s, is 2e9 ms, within 2147483647. 200000000 s would be
        // 2e11 ms.
        EXPECT_EQ(AppValue("ProxyType"), "<absent>");
    }
}

TEST_F(SettingsDialog, AChangedProxyCarriesTheNextRequest) {
    StartSettings(12);
    // The proxy of the settings, then the desktop's, chosen through the variables a desktop
    // session sets ("使用系统的代理设置"): each carries the next request, without a restart.
    std::atomic<const char*> balance{"77.00"};
    // The listener answers every request with Result 0 and the current balance. balance is atomic
    // because the test thread changes it between cases while the listener's callback reads it.
    client::test::RawListener proxy("127.0.14.112", [&balance](const std::string&) {
        return client::test::HttpOk(client::test::ResponseTable({{"Result", "0"}, {"balance", balance.load()}}));
    });
    // The desktop's proxy variables point at the same listener for the whole test.
    lintara::testing::ProxyVariables variables("http://127.0.14.112:" + std::to_string(proxy.Port()));
    struct Case {
        int radio;
        const char* balance;
    } cases[] = {{kIdProxyCustom, "77.00"}, {kIdProxySystem, "88.00"}};
    // A request sent through an HTTP proxy carries the full URL in its request line, so this line
    // tells a request proxied for the service from any other.
    const std::string line = "POST " + client::ServiceUrl() + " HTTP/1.1\r\n";
    // seen holds the index of the first request not yet scanned, so the second case can only match
    // requests made after the first case's match.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        balance = c.balance;
        Open();
        Ctl<QRadioButton>(c.radio)->click();
        if (c.radio == kIdProxyCustom) {
            Ctl<QLineEdit>(kIdProxyHost)->setText(QStringLiteral("127.0.14.112"));
            Ctl<QLineEdit>(kIdProxyPort)->setText(QString::number(proxy.Port()));
        }
        dlg_->OnConfirm();
        context_.Queue(std::make_unique<KQueryBalance>(*registry_, page_->Handle()));
        // The request service's exchange goes through the proxy (the push connection does too).
        std::string request;
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> requests = proxy.Requests();
            for (size_t i = seen; i < requests.size(); ++i)
                if (requests[i].rfind(line, 0) == 0 && requests[i].find("iCmd") != std::string::npos) {
                    request = requests[i];
                    seen = i + 1;
                }
            return !request.empty();
        }, 10000));
        // The page shows the listener's balance, so the reply too came through the proxy.
        ASSERT_TRUE(WaitUntil([&] {
            return page_->ItemAs<QLabel>(kIdInfoBalance)->text() == QString::fromUtf8(c.balance);
        }));
    }
    // The last case leaves the desktop's proxy as the current choice.
    EXPECT_EQ(CurrentProxyChoice(), ProxyChoice::Desktop());
}

}  // namespace
}  // namespace lintara::account
