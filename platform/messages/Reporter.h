#pragma once
// The three ways any thread reaches the user: the log line, the HTML status line and a message
// box owned by the main window. Status and box texts travel to the main window as message 1149
// with an owned UTF-16 payload; the log line is written directly by the installed log sink.
//
// Until a main window registers, status texts go nowhere and box texts go to the presenter,
// so core code behaves the same with or without a window (tests, the stand-in's demo).

#include <functional>
#include <string>
#include <string_view>

#include "platform/messages/Messages.h"

namespace lintara::ui {

using TextPayload = ValuePayload<std::u16string>;

// The main window registers its handle here (an empty handle unregisters).
void SetMainWindow(TargetHandle window);
TargetHandle MainWindow();

// Status line: "<font color=#ff0000>%s</font>", cut to 300 UTF-16 units, posted with lParam 0.
void SetStatusText(std::u16string_view text);
// Message box: the text (cut the same way) posted with lParam 1; the window shows it with the
// caption "提示". Without a window it goes straight to the presenter.
void PostMessageBox(std::u16string_view text);

// The log: "%H:%M:%S " + text + "\r\n" appended by the sink, from any thread. Without a sink
// the line goes to standard output.
using LogSink = std::function<void(const std::u16string& line)>;
void SetLogSink(LogSink sink);
void Log(std::u16string_view text);
void Log(std::string_view utf8);
// The line as the log shows it, with the local time in front.
std::u16string FormatLogLine(std::u16string_view text);

}  // namespace lintara::ui
