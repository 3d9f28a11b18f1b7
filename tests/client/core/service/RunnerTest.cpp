/*
 * Tests the runner thread and the crash-report offer. CountingRunner jobs sleep, log their
 * operation into a shared vector and count their own destruction. That shows queue order, silence
 * toward a destroyed owner, and that every runner is freed, even one queued after Join. The crash
 * test runs against a local HTTP listener and a recorded message box: the box answer decides
 * whether an upload is sent, and each report is asked about once.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "client/core/service/CrashUpload.h"
#include "client/core/service/KRunner.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;
using namespace std::chrono_literals;

namespace {

class CountingRunner : public KRunner {
public:
    CountingRunner(ui::TargetHandle owner, int operation, int result, std::vector<int>* order,
                   std::chrono::milliseconds takes = 0ms)
        : KRunner(nullptr, std::move(owner), operation), result_(result), order_(order), takes_(takes) {}
    // Counts every destruction, so the test can see runners freed whether they ran or were
    // refused; being static, it is reset at the start of the test.
    ~CountingRunner() override { ++destroyed; }
    int Run() override {
        // Sleeping before recording keeps the first runner busy while its owner target is
        // destroyed.
        std::this_thread::sleep_for(takes_);
        order_->push_back(Operation());
        return result_;
    }
    static inline std::atomic<int> destroyed{0};

private:
    int result_;
    std::vector<int>* order_;
    std::chrono::milliseconds takes_;
};

}  // namespace

TEST(RunnerThread, RunsInOrderReportsToLiveOwnersAndDeletesEveryRunner) {
    Received received;
    ui::MessageTarget window([&](ui::PostedMessage m) { received.Add(m); });
    std::vector<int> order;
    CountingRunner::destroyed = 0;
    RunnerThread runner;
    runner.Start();
    {
        // A dialog that closes while its runner still runs: the runner ends, nothing is posted.
        auto closing = std::make_unique<ui::MessageTarget>([&](ui::PostedMessage m) { received.Add(m); });
        // Operation 47 sleeps 200 ms with result 9; its owner is destroyed when this block ends,
        // long before that sleep is over.
        ASSERT_TRUE(runner.Queue(std::make_unique<CountingRunner>(closing->Handle(), 47, 9, &order, 200ms)));
    }
    ASSERT_TRUE(runner.Queue(std::make_unique<CountingRunner>(window.Handle(), 19, 0, &order)));
    ASSERT_TRUE(runner.Queue(std::make_unique<CountingRunner>(window.Handle(), 64, 3, &order)));
    ASSERT_TRUE(WaitUntil([&] { return received.Size() == 2; }, 5s));
    // Order 47, 19, 64 shows queue order is kept; only 19 and 64 reach the live window, each as
    // its operation and its result.
    EXPECT_EQ(order, (std::vector<int>{47, 19, 64}));
    EXPECT_EQ(received.done, (std::vector<std::pair<int64_t, int64_t>>{{19, 0}, {64, 3}}));
    EXPECT_EQ(CountingRunner::destroyed, 3);

    runner.Quit();
    runner.Join();
    EXPECT_TRUE(runner.Ended());
    // Queued after the end: never run, still freed.
    EXPECT_FALSE(runner.Queue(std::make_unique<CountingRunner>(window.Handle(), 1, 0, &order)));
    EXPECT_EQ(CountingRunner::destroyed, 4);
    EXPECT_EQ(order.size(), 3u);
}

TEST(CrashUpload, OffersEachReportOnceAndSendsItOnOk) {
    struct Case {
        const char* host;
        int answer;
        size_t requests;
    } cases[] = {{"127.0.6.20", ui::kIdOk, 1}, {"127.0.6.21", ui::kIdCancel, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        RawListener server(c.host, [](const std::string&) { return HttpOk(ResponseTable({{"Result", "0"}})); });
        TempHome home(std::string(c.host) + ":" + std::to_string(server.Port()));
        std::ofstream("2026-12-03_04_05_06.txt") << "0000ABCD: ./kwardex(main+0x1f) [0xabcd]\nversion:1.2\r\n";
        auto boxes = std::make_shared<ui::MessageBoxRecorder>();
        ui::SetMessageBoxPresenter(boxes);
        boxes->QueueAnswer(c.answer);

        // The return value is the number of uploads sent: 1 after OK, 0 after Cancel.
        EXPECT_EQ(OfferCrashReports(".", "1001"), static_cast<int>(c.requests));
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        EXPECT_EQ(boxes->Boxes()[0].text,
                  text::Utf8ToUtf16("非常遗憾，程序出了点问题即将关闭。\r\n点击【确定】把出错信息(2026-12-03_04_05_06.txt)"
                                    "发送给Lintara解决，点击【取消】关闭。"));
        EXPECT_EQ(boxes->Boxes()[0].style, static_cast<unsigned>(ui::kMbOkCancel | ui::kMbIconError));
        ASSERT_EQ(server.Requests().size(), c.requests);
        if (c.requests) {
            const std::string r = server.Requests()[0];
            EXPECT_NE(r.find("00000061"), std::string::npos);
            EXPECT_NE(r.find("name=\"id\"\r\n\r\n1001\r\n"), std::string::npos);
            EXPECT_NE(r.find("Version:1.2\r\n0000ABCD: ./kwardex(main+0x1f) [0xabcd]\r\n\r\n"), std::string::npos);
        }
        // A second offer sends nothing and shows no box, whichever answer the first one got.
        EXPECT_EQ(OfferCrashReports(".", "1001"), 0);
        EXPECT_EQ(boxes->Boxes().size(), 1u);  // not asked again
        ui::SetMessageBoxPresenter(nullptr);
    }
}
