/*
 * Tests the service client in four groups: KClient posting multipart forms to a local RawListener
 * and reading the answer back, the service, push and base addresses worked out from fc.txt or a
 * fallback, the JSON bodies sent to the push port, and the parser for push answers. The KClient
 * tests run Init, SendToPlugin, optional AddField calls and then Post, in that order, before they
 * look at the request the listener captured or at the response buffer. The proxy choice is global
 * state set through SetProxyChoice, so the tests that change it set it back to Direct when they
 * finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "client/core/account/ProxySetting.h"
#include "client/core/service/KClient.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/Subscription.h"
#include "tests/support/ClientDoubles.h"
#include "tests/support/ProxyVariables.h"

using namespace lintara::client;
using namespace lintara::client::test;
using namespace std::chrono_literals;

namespace {

// Every listener binds here, except the few that need a second address; RawListener picks the
// port, and UrlOf reads it back.
constexpr char kHost[] = "127.0.6.1";

std::string UrlOf(const RawListener& l, const char* host = kHost) {
    return "http://" + std::string(host) + ":" + std::to_string(l.Port()) + "/kserver";
}

// The value of one multipart form part as it travelled.
std::string FormPart(const std::string& request, const std::string& name) {
    // The closing quote in the marker keeps "Data" from matching "Data0". The value starts after
    // the blank line that ends the part's headers and runs to the next CRLF, so only one-line
    // values come out whole.
    std::string marker = "name=\"" + name + "\"";
    size_t at = request.find(marker);
    if (at == std::string::npos) return "<absent>";
    // The +4 skips the CRLFCRLF itself.
    size_t start = request.find("\r\n\r\n", at) + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

}  // namespace

// SendToPlugin and the fixed plugin id travel as eight zero-padded digits: 15 becomes "00000015".
// AddSameField numbers repeated names Data0, Data1 in call order.
TEST(KClient, SendsRoutingFieldsAndNumberedPartsAndReadsTheAnswer) {
    RawListener server(kHost, [](const std::string&) { return HttpOk(ResponseTable({{"Result", "0"}})); });
    KClient client;
    ASSERT_EQ(client.Init(UrlOf(server)), 0);
    ASSERT_EQ(client.SendToPlugin(15), 0);
    client.AddField("WXR", "1.0", 0, 1);
    client.AddSameField("Data", "a:1;", 0);
    client.AddSameField("Data", "b:2;", 0);
    ASSERT_EQ(client.Post(), kPostOk);

    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.find("POST /kserver HTTP/1.1"), 0u);
    EXPECT_EQ(request.find("Expect: 100-continue"), std::string::npos);
    EXPECT_EQ(FormPart(request, "idPlugin"), "00005701");
    EXPECT_EQ(FormPart(request, "iCmd"), "00000015");
    EXPECT_EQ(FormPart(request, "WXR"), "1.0");
    EXPECT_EQ(FormPart(request, "Data0"), "a:1;");
    EXPECT_EQ(FormPart(request, "Data1"), "b:2;");

    char* bytes = nullptr;
    size_t length = 0;
    ASSERT_EQ(client.GetResponse(&bytes, &length), 0);
    EXPECT_EQ(std::string(bytes, length), ResponseTable({{"Result", "0"}}));
}

TEST(KClient, ResponseStatesBeforeAndAfterAnEmptyAnswer) {
    KClient fresh;
    // The three GetResponse results these tests show are 1 before any post, 2 after an empty
    // answer and 0 when there are bytes.
    EXPECT_EQ(fresh.GetResponse(nullptr, nullptr), 1);  // nothing sent yet: no buffer
    RawListener server(kHost, [](const std::string&) { return HttpOk(""); });
    KClient client;
    client.Init(UrlOf(server));
    client.SendToPlugin(14);
    ASSERT_EQ(client.Post(), kPostOk);
    EXPECT_EQ(client.GetResponse(nullptr, nullptr), 2);
}

// A body much larger than any single read, so the buffer has to grow, probably more than once.
TEST(KClient, AnswerLongerThanTheFirstBufferIsCollectedWhole) {
    std::string body(50000, 'x');
    // A letter at every 97th byte makes a chunk that was lost or put in the wrong place show up in
    // the comparison. For example, i=97 writes 'a'+19, which is 't'.
    for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
    RawListener server(kHost, [&](const std::string&) { return HttpOk(body); });
    KClient client;
    client.Init(UrlOf(server));
    client.SendToPlugin(47);
    ASSERT_EQ(client.Post(), kPostOk);
    EXPECT_EQ(client.Response(), body);
    // With 50000 bytes, the capacity must end up between 50001 and 62501.
    EXPECT_GT(client.ResponseCapacity(), body.size());
    // Grown by a quarter plus one at most once past the answer's size.
    EXPECT_LE(client.ResponseCapacity(), body.size() * 5 / 4 + 1);
}

TEST(KClient, StopDuringASlowRequestEndsItAsCancelled) {
    // A null handler accepts the connection and never answers, so only the cancel check can end
    // Post.
    RawListener silent(kHost, nullptr);  // accepts and never answers
    KClient client;
    client.Init(UrlOf(silent));
    std::atomic<bool> stop{false};
    // Post calls this check while it waits; the stopper thread makes it return true after 500 ms.
    client.SetCancelCheck([&] { return stop.load(); });
    client.SendToPlugin(15);
    std::thread stopper([&] {
        std::this_thread::sleep_for(500ms);
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    int rc = client.Post();
    auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(rc, kPostCancelled);
    // Seen at the next 400 ms poll, far from the 20 s limit.
    EXPECT_LT(took, 3s);
}

TEST(KClient, TransportFailuresAndTheTimeLimitGiveTwo) {
    RawListener silent(kHost, nullptr);
    KClient timed;
    timed.Init(UrlOf(silent));
    timed.SendToPlugin(15);
    // Post(1) gives a one-second limit against a silent listener, and the result is the same
    // kPostFailed as for a refused connection.
    EXPECT_EQ(timed.Post(1), kPostFailed);

    // The inner block opens a listener only to learn a port and then closes it, so the later
    // connection finds nothing listening there.
    int freePort;
    {
        RawListener gone(kHost, nullptr);
        freePort = gone.Port();
    }
    KClient refused;
    refused.Init("http://127.0.6.1:" + std::to_string(freePort) + "/kserver");
    refused.SendToPlugin(15);
    EXPECT_EQ(refused.Post(), kPostFailed);
}

TEST(KClient, ProxyChangeIsPickedUpByTheNextSend) {
    RawListener proxy(kHost, [](const std::string&) { return HttpOk(ResponseTable({{"via", "proxy"}})); });
    RawListener direct("127.0.6.2", [](const std::string&) { return HttpOk(ResponseTable({{"via", "direct"}})); });
    // The choice is global and read again at each Post, which is why the second Post, made after
    // the switch to Direct, reaches the direct listener.
    lintara::account::SetProxyChoice(lintara::account::ProxyChoice::Fixed({kHost, proxy.Port()}));
    KClient client;
    client.Init(UrlOf(direct, "127.0.6.2"));
    client.SendToPlugin(47);
    ASSERT_EQ(client.Post(), kPostOk);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // Through a proxy the request names the whole address.
    EXPECT_EQ(proxy.Requests()[0].find("POST " + UrlOf(direct, "127.0.6.2")), 0u);

    lintara::account::SetProxyChoice(lintara::account::ProxyChoice::Direct());
    ASSERT_EQ(client.Post(), kPostOk);
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(direct.Requests().size(), 1u);
}

// The desktop's proxy, chosen through the variables a desktop session sets: each request asks
// for its own address, so one excepted by no_proxy goes direct while the other takes the proxy.
TEST(KClient, TheDesktopsProxyIsAskedForEachAddress) {
    RawListener proxy(kHost, [](const std::string&) { return HttpOk(ResponseTable({{"via", "proxy"}})); });
    RawListener excepted("127.0.6.2", [](const std::string&) { return HttpOk(ResponseTable({{"via", "direct"}})); });
    lintara::testing::ProxyVariables variables("http://" + std::string(kHost) + ":" + std::to_string(proxy.Port()),
                                               "127.0.6.2");
    lintara::account::SetProxyChoice(lintara::account::ProxyChoice::Desktop());
    // Nothing listens on this address, so the Post succeeds only if the request went through the
    // proxy.
    const std::string viaProxy = "http://127.0.6.3:5966/kserver";
    KClient client;
    client.Init(viaProxy);
    client.SendToPlugin(47);
    ASSERT_EQ(client.Post(), kPostOk);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].find("POST " + viaProxy), 0u);
    KClient other;
    other.Init(UrlOf(excepted, "127.0.6.2"));
    other.SendToPlugin(47);
    ASSERT_EQ(other.Post(), kPostOk);
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(excepted.Requests().size(), 1u);
    // Set back so that later tests in the same process start direct.
    lintara::account::SetProxyChoice(lintara::account::ProxyChoice::Direct());
}

TEST(ServiceAddress, AddressesFromFcTxtOrTheDefault) {
    struct Case {
        const char* fc;        // null: no fc.txt
        const char* fallback;
        const char* service;
        const char* push;
        const char* base;
    } cases[] = {
        {"10.0.0.5:8080", "", "http://10.0.0.5:8080/kserver", "http://10.0.0.5:6969", "http://10.0.0.5:8080"},
        {"127.0.6.3", "", "http://127.0.6.3/kserver", "http://127.0.6.3:6969", "http://127.0.6.3"},
        {nullptr, "http://localhost:5966", "http://127.0.0.1:5966/kserver", "http://127.0.0.1:6969",
         "http://localhost:5966"},
        {nullptr, "http://user:pw@10.1.2.3/path", "http://10.1.2.3:80/kserver", "http://10.1.2.3:6969",
         "http://user:pw@10.1.2.3/path"},
        {nullptr, "//10.9.9.9:81", "http://10.9.9.9:81/kserver", "http://10.9.9.9:6969", "//10.9.9.9:81"},
    };
    for (const Case& c : cases) {
        std::string fc = c.fc ? c.fc : "";
        // A null pointer stands for a program home with no fc.txt, which is different from a file
        // that is present but empty.
        ServiceAddresses a = ComputeServiceAddresses(c.fc ? &fc : nullptr, c.fallback);
        EXPECT_EQ(a.service, c.service) << (c.fc ? c.fc : c.fallback);
        EXPECT_EQ(a.push, c.push) << (c.fc ? c.fc : c.fallback);
        EXPECT_EQ(a.base, c.base) << (c.fc ? c.fc : c.fallback);
    }
}

TEST(ServiceAddress, ReadsFcTxtFromTheProgramHomeOnce) {
    // The newline at the end of the file does not reach the URLs, as the two checks after it show.
    TempHome home("10.0.0.5:8080\n");  // a line end typed by an editor does not reach the URL
    EXPECT_EQ(ServiceUrl(), "http://10.0.0.5:8080/kserver");
    EXPECT_EQ(PushUrl(), "http://10.0.0.5:6969");
    // Rewriting the file changes nothing, because the addresses are worked out once and kept.
    std::ofstream("fc.txt", std::ios::trunc) << "10.0.0.6";
    EXPECT_EQ(ServiceUrl(), "http://10.0.0.5:8080/kserver");  // fixed for the process's life
}

// CONNECT uses channel 1 and JOIN channel 2, while CHECK uses the number it is given. The check
// parameter is left out when it is empty, and only CHECK lacks the newline before the closing
// bracket.
TEST(PushBodies, CompactJsonWithSortedKeys) {
    EXPECT_EQ(ConnectBody("1001", ""), "[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{\"name\":\"1001\"}}\n]");
    EXPECT_EQ(ConnectBody("1001", "a1b2c3"),
              "[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{\"check\":\"a1b2c3\",\"name\":\"1001\"}}\n]");
    EXPECT_EQ(JoinBody("s1"), "[{\"chl\":2,\"cmd\":\"JOIN\",\"params\":{\"channels\":\"focus\"},\"sessid\":\"s1\"}\n]");
    EXPECT_EQ(CheckBody(7, "s1"), "[{\"chl\":7,\"cmd\":\"CHECK\",\"sessid\":\"s1\"}]");
}

// A single object not wrapped in an array counts as one object, elements that are not objects are
// skipped, and a sessid of null counts as absent. Scalars, empty text, invalid JSON and nesting
// deeper than the reader allows give no answer at all.
TEST(PushAnswer, ObjectsAreReadForErrorsDataAndSessionId) {
    struct Case {
        const char* text;
        bool readable;  // a push answer at all
        size_t objects;
        bool firstError;
        const char* firstData;  // null: none
        const char* sessId;     // null: none
    } cases[] = {
        {R"([{"raw":"LOGIN","data":{"sessid":"abc"}}])", true, 1, false, nullptr, "abc"},
        {R"([{"raw":"LOGIN","data":{"sessid":null}}])", true, 1, false, nullptr, nullptr},
        {R"([{"raw":"DATA","data":"type:2;path:5;"},{"raw":"CLOSE","data":{}}])", true, 2, false, "type:2;path:5;",
         nullptr},
        {R"([{"raw":"ERR","data":{"code":"004","value":"BAD_SESSID"}}])", true, 1, true, nullptr, nullptr},
        {R"({"raw":"DATA","data":"type:3;"})", true, 1, false, "type:3;", nullptr},
        {R"([1,"x",null])", true, 0, false, nullptr, nullptr},
        {"[]", true, 0, false, nullptr, nullptr},
        {"not json", false, 0, false, nullptr, nullptr},
        {"17", false, 0, false, nullptr, nullptr},
        {"\"DATA\"", false, 0, false, nullptr, nullptr},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]", false, 0, false, nullptr,
         nullptr},  // nested past the reader's limit: refused, not a crash
        {"", false, 0, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto answer = ParsePushAnswer(c.text);
        // Readability is checked first and the object count second; the remaining fields are
        // compared only on the first object.
        ASSERT_EQ(answer.has_value(), c.readable) << c.text;
        if (!answer) continue;
        const std::vector<PushObject>& objects = *answer;
        ASSERT_EQ(objects.size(), c.objects) << c.text;
        if (!c.objects) continue;
        EXPECT_EQ(objects[0].error, c.firstError) << c.text;
        EXPECT_EQ(objects[0].data.has_value(), c.firstData != nullptr) << c.text;
        if (c.firstData) {
            EXPECT_EQ(*objects[0].data, c.firstData);
        }
        EXPECT_EQ(objects[0].sessId.has_value(), c.sessId != nullptr) << c.text;
        if (c.sessId) {
            EXPECT_EQ(*objects[0].sessId, c.sessId);
        }
    }
}
