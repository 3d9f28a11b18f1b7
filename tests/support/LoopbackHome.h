#pragma once
// A client's surroundings in a test: its own program home (the working folder while the object
// lives) and runtime folder under the temporary folder, a stand-in service on a loopback address
// that fc.txt names, and a message-box recorder in place of the presenter. Everything is put
// back and removed at the end. Each test uses its own loopback address: the push port is fixed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/core/service/ServiceAddress.h"
#include "kserver/KServer.h"
#include "platform/messages/MessageBox.h"

namespace lintara::testing {

// The service's options for a test on `host`: any free port, nothing else changed.
inline kserver::KServerOptions LoopbackServiceOptions(const std::string& host) {
    kserver::KServerOptions options;
    options.host = host;
    options.port = 0;
    return options;
}

class LoopbackHome {
public:
    // `name` names the folder (with the process id); the service starts at once.
    LoopbackHome(const std::string& name, const kserver::KServerOptions& options)
        : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          server_(options) {
        namespace fs = std::filesystem;
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / "data");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        std::string error;
        started_ = server_.Start(&error);
        EXPECT_TRUE(started_) << error;
        previousDir_ = fs::current_path();
        fs::current_path(root_ / "home");
        std::ofstream(root_ / "home" / "fc.txt") << options.host << ":" << server_.Port();
        client::ResetServiceAddresses();
        previousPresenter_ = ui::SetMessageBoxPresenter(boxes_);
    }
    LoopbackHome(const std::string& name, const std::string& host)
        : LoopbackHome(name, LoopbackServiceOptions(host)) {}
    ~LoopbackHome() {
        ui::SetMessageBoxPresenter(previousPresenter_);
        std::filesystem::current_path(previousDir_);
        client::ResetServiceAddresses();
        server_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    LoopbackHome(const LoopbackHome&) = delete;
    LoopbackHome& operator=(const LoopbackHome&) = delete;

    bool Started() const { return started_; }
    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Home() const { return root_ / "home"; }
    kserver::KServer& Server() { return server_; }
    ui::MessageBoxRecorder& Boxes() { return *boxes_; }

private:
    std::filesystem::path root_;
    kserver::KServer server_;
    bool started_ = false;
    std::filesystem::path previousDir_;
    std::shared_ptr<ui::MessageBoxRecorder> boxes_ = std::make_shared<ui::MessageBoxRecorder>();
    std::shared_ptr<ui::MessageBoxPresenter> previousPresenter_;
};

}  // namespace lintara::testing
