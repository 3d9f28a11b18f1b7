#pragma once
// A news list on loopback for the page checker's tests: the test sets its links as it goes
// (each link's href is Href(name)), and can make it answer errors or hold its requests. It
// serves GET /list on any free port of the address it is given, from a thread pool of its own.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lintara::testing {

class ListPage {
public:
    enum class Mode { Ok, Error, Hang };
    // The watch path (PathContent) from the document to the first link of the list.
    static constexpr char kPath[] =
        "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL///0/0/0/0,LI///0/0/0/0,A///0/0/0/0,";

    explicit ListPage(const std::string& host) : host_(host) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
        server_.Get("/list", [this](const httplib::Request&, httplib::Response& res) { Serve(res); });
        port_ = server_.bind_to_any_port(host_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListPage() {
        SetMode(Mode::Ok);
        server_.stop();
        thread_.join();
    }

    std::string Url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/list"; }
    std::string Href(const std::string& name) const {
        return "http://" + host_ + ":" + std::to_string(port_) + "/item/" + name;
    }
    // Links as (name, title); the href is Href(name).
    void SetLinks(std::vector<std::pair<std::string, std::string>> links) {
        std::lock_guard lock(mutex_);
        links_ = std::move(links);
    }
    void SetMode(Mode mode) {
        {
            std::lock_guard lock(mutex_);
            mode_ = mode;
        }
        changed_.notify_all();
    }
    int Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int Holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    // When each request came, oldest first.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    void Serve(httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ++requests_;
        times_.push_back(std::chrono::steady_clock::now());
        if (mode_ == Mode::Hang) {
            ++holding_;
            changed_.wait(lock, [this] { return mode_ != Mode::Hang; });
            --holding_;
        }
        if (mode_ == Mode::Error) {
            res.status = 500;
            res.set_content("<html><body><p>down</p></body></html>", "text/html");
            return;
        }
        std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><ul>";
        for (const auto& [name, title] : links_) html += "<li><a href=\"/item/" + name + "\">" + title + "</a></li>";
        html += "</ul></body></html>";
        res.set_content(html, "text/html; charset=utf-8");
    }

    std::string host_;
    int port_ = 0;
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> links_ = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
    Mode mode_ = Mode::Ok;
    int requests_ = 0;
    int holding_ = 0;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace lintara::testing
