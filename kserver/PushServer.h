#pragma once
// The push server's port: HTTP/1.1 on an event loop (Boost.Asio and Beast) with a fixed,
// small number of threads, however many polls are held. A connection costs its socket, a
// read buffer that is given back between requests, and the post's entry in the hub while a
// CHECK is held; no thread. Each post goes to PushProtocol in the loop, which hands to a store
// worker only what waits on the database; the answer comes back to the connection's strand.
// While a CHECK is held the connection keeps reading, so a poller that goes away ends its hold
// at once and takes no packet with it.
//
// Past `maxConnections` open connections a new one gets a clear refusal (HTTP 503 with an
// APE error object, code 503 SERVER_FULL) and is closed, instead of waiting in a queue.
//
//   GET  /health   "ok" (and to a POST of any body)
//   POST /0/?      the JSON command protocol (PushProtocol.h)

#include <cstddef>
#include <memory>
#include <string>

namespace lintara::kserver {

class PushHub;
class PushProtocol;

struct PushServerOptions {
    std::string host = "127.0.0.1";
    int port = 6969;  // 0: any free port
    int threads = 2;
    size_t maxConnections = 20000;
    size_t maxBodyBytes = 1 << 20;
    int readTimeoutSeconds = 10;  // for a request to arrive whole, and an answer to be taken
    // Posts are taken in the loop's own thread. With this, their reads of the store are made
    // there too: for a store whose reads are local and short (SQLite in this process), where
    // a hand-over would cost more than the read. Without, a networked store (PostgreSQL) keeps
    // the loop free of its round trips: only what it knows without one is read in the loop.
    bool storeInLoop = false;
};

class PushServer {
public:
    PushServer(PushServerOptions options, PushProtocol& protocol, PushHub& hub);
    ~PushServer();
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    // Binds and listens; false with the reason.
    bool Bind(std::string* error);
    int Port() const;
    // Starts the loop's threads.
    void Start();
    // Closes the port and every connection, and joins the threads. Safe twice.
    void Stop();
    size_t Connections() const;

    struct Impl;  // the loop and its connections, in PushServer.cpp

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lintara::kserver
