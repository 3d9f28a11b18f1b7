// The long connection against a push server of the test's own. One poll is outstanding at a
// time, and a poll that ends without a valid answer ends the subscription (the session then
// logs in again from the last stored id): never a second poll on the same push session after
// an answer that may have been lost.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/Subscription.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "platform/messages/ThreadMessageQueue.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;
using namespace std::chrono_literals;

namespace {

std::string HttpAnswer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr char kDataAnswer[] = R"([{"raw":"DATA","data":"type:3;lastId:5;Title0:t;Content0:c;"}])";

struct PollCase {
    const char* name;
    std::string checkAnswer;  // empty: the poll is never answered
    SubscribeResult expected;
    const char* logged;
};

}  // namespace

TEST(Subscription, APollWithoutAValidAnswerEndsTheSubscriptionAndIsNeverFollowedByAnother) {
    const PollCase cases[] = {
        {"silent", "", SubscribeResult::kSilent, texts::kNothingReceived},
        {"HTTP error", HttpAnswer("502 Bad Gateway", kDataAnswer), SubscribeResult::kBadAnswer, "推送服务器的应答无法读取"},
        {"not JSON", HttpAnswer("200 OK", "<html>gateway</html>"), SubscribeResult::kBadAnswer, "推送服务器的应答无法读取"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n[{\"raw\":\"DATA\"", SubscribeResult::kWaitFailed,
         texts::kWaitFailed},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawListener server("127.0.6.36", [&](const std::string& request) {
            if (request.find("CONNECT") != std::string::npos)
                return HttpAnswer("200 OK", R"([{"raw":"LOGIN","data":{"sessid":"s1"}}])");
            if (request.find("JOIN") != std::string::npos) return HttpAnswer("200 OK", R"([{"raw":"CHANNEL","data":{}}])");
            return c.checkAnswer;
        });
        TempHome home;
        LogCapture log;
        ui::ThreadMessageQueue mainWindow;
        ui::SetMainWindow(mainWindow.Handle());
        SessionEnvironment env;
        env.timings.pushWaitSeconds = 1;
        env.timings.subscribeFailure = 50ms;
        KLoginRegistry registry(std::move(env));
        KLogin session(registry, kKindMain, ui::TargetHandle{});

        std::atomic<int> result{-1};
        std::thread subscription([&] {
            result = Code(FSubscribeTo(session, "http://127.0.6.36:" + std::to_string(server.Port()), "1001"));
        });
        const bool ended = WaitUntil([&] { return result.load() != -1; }, 10s);
        if (!ended) session.RequestStop();
        subscription.join();
        ui::SetMainWindow({});
        EXPECT_TRUE(ended);
        EXPECT_EQ(result, Code(c.expected));
        EXPECT_TRUE(log.Contains(c.logged));
        int checks = 0;
        for (const std::string& request : server.Requests()) checks += request.find("CHECK") != std::string::npos;
        EXPECT_EQ(checks, 1);
        // Nothing of an answer that is not one reaches the dispatch.
        while (auto m = mainWindow.Wait(0ms)) EXPECT_NE(m->id, ui::kMsgPushedPacket);
    }
}
