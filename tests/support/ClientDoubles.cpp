/*
 * Implements the client test doubles from the header. TempHome makes a fresh temporary folder the
 * working folder and restores the old one on destruction. LogCapture installs itself as the log
 * sink and stores stripped lines under its mutex. HistoryRecorder keeps a transaction's rows apart
 * and moves them into the shared sink only on Commit; Snapshot reads that sink under the same
 * static lock. RawListener serves one connection at a time on its own thread and records each
 * request before answering it.
 */
#include "tests/support/ClientDoubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "client/core/service/ServiceAddress.h"
#include "common/text/Utf.h"
#include "platform/messages/Reporter.h"
#include "tests/support/Eventually.h"

namespace lintara::client::test {
namespace fs = std::filesystem;

// Delegates to Eventually, so pred is asked every 20 ms and once more after the timeout, and the
// result is that last answer.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return lintara::testing::Eventually(pred, timeout);
}

TempHome::TempHome(const std::string& serviceHostPort) {
    previous_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "lintara-svc-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why pattern must be a writable
    // copy.
    path_ = mkdtemp(pattern.data());
    // From here on, relative paths, including those used by the code under test, resolve inside
    // the new home.
    fs::current_path(path_);
    fs::create_directories("data/users");
    // fc.txt is written only when a host:port was given.
    if (!serviceHostPort.empty()) std::ofstream("fc.txt", std::ios::binary) << serviceHostPort;
    ResetServiceAddresses();
}

TempHome::~TempHome() {
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing if the old folder or the home is
    // already gone.
    fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
    ResetServiceAddresses();
}

LogCapture::LogCapture() {
    ui::SetLogSink([this](const std::u16string& line) {
        std::string utf8 = text::Utf16ToUtf8(line);
        // Drops the nine-character time stamp, so "12:34:56 ready\r\n" becomes "ready\r\n"; the
        // loop below then strips the line end, leaving "ready".
        if (utf8.size() > 9) utf8 = utf8.substr(9);  // "%H:%M:%S "
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
        std::lock_guard l(mutex_);
        lines_.push_back(utf8);
    });
}

// Clearing the sink keeps later log lines from reaching the lambda that captured this object's
// this pointer.
LogCapture::~LogCapture() { ui::SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard l(mutex_);
    return lines_;
}

int LogCapture::Count(const std::string& text) const {
    std::lock_guard l(mutex_);
    int n = 0;
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout, int times) const {
    // Counts again on each poll; with times 2 it waits until at least two lines contain the text.
    return WaitUntil([&] { return Count(text) >= times; }, timeout);
}

// One lock is shared by every recorder and by Snapshot, so a reader never sees a sink halfway
// through a Commit.
std::mutex HistoryRecorder::mutex_;

bool HistoryRecorder::Insert(const std::string& title, const std::string& link, const std::string& date,
                             const std::string& content, uint64_t watchId) {
    // While FailInserts is set, nothing joins the open transaction.
    if (failInserts_) return false;
    open_.push_back({title, link, date, content, watchId});
    return true;
}

bool HistoryRecorder::Commit() {
    std::lock_guard l(mutex_);
    sink_->insert(sink_->end(), open_.begin(), open_.end());
    open_.clear();
    // Only here does the lastId raised by SaveLastId become visible through SavedLastId.
    savedLastId = openLastId_;
    return true;
}

void HistoryRecorder::Rollback() {
    open_.clear();
    // Returns to the last committed lastId, undoing any SaveLastId calls made since Begin.
    openLastId_ = savedLastId;
}

std::vector<StoredItem> Snapshot(const std::shared_ptr<std::vector<StoredItem>>& sink) {
    std::lock_guard l(HistoryRecorder::mutex_);
    return *sink;
}

RawListener::RawListener(const std::string& host, std::function<std::string(const std::string&)> answer)
    : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    // Port 0 lets the system pick a free port; getsockname below reads it back into port_.
    a.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, after port_ is set, so Port() is valid as soon as the constructor
    // returns.
    thread_ = std::thread([this] { Serve(); });
}

RawListener::~RawListener() {
    // Serve checks stop_ at least every 50 ms, so the join returns after about one poll.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : open_) close(fd);
    close(fd_);
}

std::vector<std::string> RawListener::Requests() const {
    std::lock_guard l(mutex_);
    return requests_;
}

void RawListener::Serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ while no client connects.
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        open_.push_back(c);
        // Read until the headers and the announced body are in (or the peer pauses).
        std::string request;
        char buf[65536];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            // After 300 ms without data the read ends, so an incomplete request still gets
            // recorded.
            if (poll(&q, 1, 300) <= 0) break;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            size_t head = request.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            size_t cl = request.find("Content-Length: ");
            // Offset 16 is the length of "Content-Length: ", and without that exact header the
            // body counts as empty. For example, headers ending at offset 100 with Content-Length
            // 20 need 124 bytes.
            size_t want = cl == std::string::npos ? 0 : std::strtoul(request.c_str() + cl + 16, nullptr, 10);
            if (request.size() >= head + 4 + want) break;
        }
        {
            std::lock_guard l(mutex_);
            requests_.push_back(request);
        }
        std::string reply = answer_ ? answer_(request) : std::string();
        // An empty reply leaves the connection open in open_ until destruction, so the client sees
        // a server that never answers.
        if (!reply.empty()) {
            ssize_t written = write(c, reply.data(), reply.size());
            (void)written;
            close(c);
            // c was the last descriptor pushed, so pop_back removes exactly it.
            open_.pop_back();
        }
    }
}

std::string ResponseTable(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string t = "<html><body><table>";
    for (const auto& [name, value] : fields)
        t += "<tr><td>" + name + "(" + std::to_string(value.size()) + ")</td><td>" + value + "</td></tr>";
    return t + "</table></body></html>";
}

std::string HttpOk(const std::string& body) {
    // Content-Length counts the body's bytes, and Connection: close matches the listener closing
    // the connection after a reply.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace lintara::client::test
