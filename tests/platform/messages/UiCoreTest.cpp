/*
 * Checks the messaging layer: messages with owned payloads posted to targets that may be gone, a
 * queue shared across threads, a replaceable message box presenter, and the helpers that send
 * status text, boxes and log lines. A MessageTarget hands out handles that stop working once the
 * target is destroyed. A message that cannot be delivered frees its payload. Tests that change the
 * global presenter, main window or log sink set them back at the end.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Messages.h"
#include "platform/messages/Reporter.h"
#include "platform/messages/ThreadMessageQueue.h"

using namespace lintara::ui;
using namespace std::chrono_literals;

namespace {
// Counts how many instances are alive, to prove that dropped messages free their payloads.
struct Tracked : Payload {
    explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
    ~Tracked() override { --*alive_; }
    int* alive_;
};
}  // namespace

TEST(Messages, PostingToAGoneTargetDropsAndFreesThePayload) {
    int alive = 0;
    std::vector<PostedMessage> got;
    TargetHandle handle;
    {
        MessageTarget target([&](PostedMessage m) { got.push_back(std::move(m)); });
        handle = target.Handle();
        EXPECT_TRUE(handle.IsWindow());
        // By the time the target is destroyed, this message has reached its callback.
        EXPECT_TRUE(handle.Post(kMsgOperationDone, 7, 0, std::make_unique<Tracked>(&alive)));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 1225u);
    EXPECT_EQ(got[0].wParam, 7);
    EXPECT_NE(got[0].PayloadAs<Tracked>(), nullptr);
    EXPECT_FALSE(handle.IsWindow());
    // Posting through the handle of a gone target fails, and the payload is freed along with it.
    EXPECT_FALSE(handle.Post(kMsgOperationDone, 0, 0, std::make_unique<Tracked>(&alive)));
    EXPECT_EQ(alive, 1);  // only the delivered one lives on
    got.clear();
    EXPECT_EQ(alive, 0);
    // A default handle names no target, so posting through it fails.
    EXPECT_FALSE(TargetHandle().Post(1));
}

TEST(ThreadMessageQueue, DeliversInOrderAcrossThreadsAndClosesCleanly) {
    ThreadMessageQueue q;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) q.Post(kMsgRunRunner, i);
    });
    for (int i = 0; i < 100; ++i) {
        auto m = q.Wait(2s);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->wParam, i);
    }
    producer.join();
    // All 100 messages were taken, so the next Wait times out empty.
    EXPECT_FALSE(q.Wait(10ms).has_value());

    int alive = 0;
    TargetHandle h = q.Handle();
    EXPECT_TRUE(h.Post(kMsgRunRunner, 0, 0, std::make_unique<Tracked>(&alive)));
    // Close is called from another thread than the one that posted.
    std::thread closer([&] { q.Close(); });
    closer.join();
    EXPECT_EQ(alive, 0);  // queued payloads are freed on close
    EXPECT_FALSE(q.Post(kMsgRunRunner, 0, 0, std::make_unique<Tracked>(&alive)));
    EXPECT_FALSE(h.Post(kMsgRunRunner));
    EXPECT_FALSE(q.Wait(1s).has_value());
}

TEST(MessageBoxRecorder, RecordsTextsAndAnswersAsTold) {
    auto recorder = std::make_shared<MessageBoxRecorder>();
    auto previous = SetMessageBoxPresenter(recorder);
    recorder->QueueAnswer(kIdNo);
    EXPECT_EQ(ShowMessageBox(u"要退出吗?", u"提示", kMbYesNo | kMbIconQuestion), kIdNo);
    // With no answer queued, the recorder answers kIdYes.
    EXPECT_EQ(ShowMessageBox(u"第二个", u"提示", kMbYesNo), kIdYes);
    PostMessageBox(u"已经达到最大关注数!");  // no main window: straight to the presenter
    auto boxes = recorder->Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, u"要退出吗?");
    EXPECT_EQ(boxes[2].text, u"已经达到最大关注数!");
    EXPECT_EQ(boxes[2].caption, u"提示");
    // PostMessageBox uses the same caption as the shown boxes and an OK box with the information
    // icon.
    EXPECT_EQ(boxes[2].style, kMbOk | kMbIconInformation);
    SetMessageBoxPresenter(previous);
}

TEST(Reporter, StatusAndBoxTextsReachTheMainWindowAsOwnedText) {
    std::vector<PostedMessage> got;
    MessageTarget window([&](PostedMessage m) { got.push_back(std::move(m)); });
    SetMainWindow(window.Handle());
    SetStatusText(u"正在登录...");
    PostMessageBox(std::u16string(500, u'x'));
    // Clearing the main window sends later boxes straight to the presenter again.
    SetMainWindow({});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, kMsgStatusOrBox);
    EXPECT_EQ(got[0].lParam, kStatusLine);
    // Status text arrives wrapped in red font markup.
    EXPECT_EQ(got[0].PayloadAs<TextPayload>()->value, u"<font color=#ff0000>正在登录...</font>");
    EXPECT_EQ(got[1].lParam, kMessageBox);
    // The 500-character box text arrives cut to 299 characters.
    EXPECT_EQ(got[1].PayloadAs<TextPayload>()->value.size(), 299u);
}

TEST(Reporter, LogLinesCarryTheTimeAndLineEnd) {
    std::vector<std::u16string> lines;
    SetLogSink([&](const std::u16string& l) { lines.push_back(l); });
    Log(u"设置lastid:5");
    Log(std::string_view("utf8 \xE6\x96\x87"));
    SetLogSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    // Nine characters of time come first, then the 10 characters of text and a two-character CRLF.
    ASSERT_EQ(lines[0].size(), 9u + 12u);
    EXPECT_EQ(lines[0][2], u':');
    EXPECT_EQ(lines[0][8], u' ');
    EXPECT_EQ(lines[0].substr(9), u"设置lastid:5\r\n");
    // The UTF-8 overload decodes its text to UTF-16 before the line is built.
    EXPECT_EQ(lines[1].substr(9), u"utf8 文\r\n");
}
