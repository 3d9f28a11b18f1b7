/*
 * Sends status and box texts to the registered main window as kMsgStatusOrBox with an owned text
 * payload, and writes log lines through the sink or to standard output. The window handle and the
 * sink share one mutex and are copied out before use, so posting and logging run unlocked.
 */
#include "platform/messages/Reporter.h"

#include <ctime>
#include <cstdio>
#include <mutex>

#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"

namespace lintara::ui {
namespace {

constexpr size_t kBufferUnits = 300;  // the status and box buffers hold 300 UTF-16 units

std::mutex g_mutex;
TargetHandle g_mainWindow;
LogSink g_logSink;

std::u16string Cut(std::u16string text) {
    // Keeps at most 299 units, leaving room for a terminator in the 300-unit buffer.
    if (text.size() > kBufferUnits - 1) text.resize(kBufferUnits - 1);
    return text;
}

}  // namespace

void SetMainWindow(TargetHandle window) {
    std::lock_guard lock(g_mutex);
    g_mainWindow = std::move(window);
}

TargetHandle MainWindow() {
    std::lock_guard lock(g_mutex);
    return g_mainWindow;
}

void SetStatusText(std::u16string_view text) {
    // The wrapper adds 27 units and the cut comes after it. Text of 272 units or fewer keeps the
    // closing tag; longer text loses it.
    std::u16string html = u"<font color=#ff0000>" + std::u16string(text) + u"</font>";
    MainWindow().Post(kMsgStatusOrBox, 0, kStatusLine, std::make_unique<TextPayload>(Cut(html)));
}

void PostMessageBox(std::u16string_view text) {
    std::u16string cut = Cut(std::u16string(text));
    TargetHandle window = MainWindow();
    // If the window closes between the check and the post, Post fails and the text still falls
    // back to the presenter.
    if (!window.IsWindow() ||
        !window.Post(kMsgStatusOrBox, 0, kMessageBox, std::make_unique<TextPayload>(cut)))
        ShowMessageBox(cut, kDefaultCaption, kMbOk | kMbIconInformation);
}

void SetLogSink(LogSink sink) {
    std::lock_guard lock(g_mutex);
    g_logSink = std::move(sink);
}

std::u16string FormatLogLine(std::u16string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Holds "HH:MM:SS " (9 chars) plus its NUL.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    return text::Utf8ToUtf16(stamp) + std::u16string(text) + u"\r\n";
}

void Log(std::u16string_view text) {
    std::u16string line = FormatLogLine(text);
    LogSink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_logSink;
    }
    if (sink) {
        sink(line);
    } else {
        std::string utf8 = text::Utf16ToUtf8(line);
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
        std::fflush(stdout);
    }
}

void Log(std::string_view utf8) { Log(text::Utf8ToUtf16(utf8)); }

}  // namespace lintara::ui
