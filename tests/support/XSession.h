#pragma once
// A real X display for tests that drive the programs with synthetic input: Xvfb on a display
// number it picks itself (the first free one), a small window manager (openbox) so windows are
// placed, focused and decorated as on a desktop, and xdotool for the mouse and keyboard.
// Everything it starts is ended when the object goes, also when a test failed half way.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace lintara::testing {

class XSession {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 1024;

    // logFolder receives the server's and the window manager's output.
    explicit XSession(const std::filesystem::path& logFolder) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        // -displayfd: the server takes the first free display number and writes it there once
        // it accepts clients, so no number is guessed and no start-up time is waited out.
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        server_.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", size, "-nolisten",
                       "tcp", "-noreset"},
                      {}, logFolder / "xvfb.log");
        ::close(ready[1]);
        std::string number;
        pollfd fd{ready[0], POLLIN, 0};
        char c;
        while (::poll(&fd, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        windowManager_.Start({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", display_}}, logFolder / "openbox.log");
        // The window manager is ready once its own check window exists.
        for (int i = 0; i < 200 && !ready_; ++i) {
            ready_ = !Xdotool({"search", "--class", "Openbox"}).empty();
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XSession() {
        windowManager_.Stop();
        server_.Stop();
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Display() const { return display_; }

    // Runs xdotool on this display; its standard output.
    std::string Xdotool(const std::vector<std::string>& args) const {
        std::string command = "DISPLAY=" + display_ + " /usr/bin/xdotool";
        for (const std::string& a : args) command += " '" + a + "'";
        command += " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
    void MoveTo(int x, int y) const { Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }
    // Moves there and clicks: 1 left, 3 right.
    void Click(int x, int y, int button = 1) const {
        MoveTo(x, y);
        Xdotool({"click", std::to_string(button)});
    }
    void Type(const std::string& text) const { Xdotool({"type", "--delay", "20", text}); }
    void Key(const std::string& key) const { Xdotool({"key", key}); }

private:
    ChildProcess server_;
    ChildProcess windowManager_;
    std::string display_;
    bool ready_ = false;
};

}  // namespace lintara::testing
