#include "client/core/shell/KNamedPipeThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/core/shell/PipeTexts.h"
#include "common/text/TextUtil.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/ipc/PipeServer.h"
#include "platform/messages/Reporter.h"

namespace lintara::shell {
namespace {

void PrintReadProgress(size_t bytes) {
    std::printf(kDiagReadBytes, static_cast<int>(bytes));
    std::fflush(stdout);
}

}  // namespace

void KNamedPipeThread::Start(IntakeHandler handler, Options options) {
    if (thread_.joinable()) return;
    handler_ = std::move(handler);
    options_ = std::move(options);
    exit_ = false;
    ended_ = false;
    thread_ = std::thread([this] {
        Run();
        ended_ = true;
    });
}

void KNamedPipeThread::RequestStop() {
    exit_ = true;
    std::lock_guard lock(mutex_);
    if (server_) server_->Wake();
}

void KNamedPipeThread::Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
}

void KNamedPipeThread::LogError(int error, int savedErrno) {
    ui::Log(text::Format(kLogPipeError, error));
    ui::Log(std::string(std::strerror(savedErrno)));
}

KNamedPipeThread::ReadOutcome KNamedPipeThread::ReadMessage(ipc::PipeServer& server) {
    ReadOutcome out;
    ipc::PipeHeader header{};
    auto r = server.ReadExact(header.data(), header.size(), options_.idleLimit, PrintReadProgress);
    if (r == ipc::PipeServer::ReadResult::kWoken) {
        out.woken = true;
        return out;
    }
    if (r != ipc::PipeServer::ReadResult::kOk) {
        out.error = kPipeErrHeader;
        return out;
    }
    ipc::ParsedPipeHeader parsed = ipc::ParsePipeHeader(header);
    if (!parsed.magicOk) {
        out.error = kPipeErrMagic;  // the body is not read
        errno = EPROTO;
        return out;
    }
    // A length no watch message can have is refused before anything is allocated for it.
    if (parsed.bodyLength > ipc::kMaxPipeBody) {
        out.error = kPipeErrAlloc;
        errno = EMSGSIZE;
        return out;
    }
    try {
        out.body.resize(parsed.bodyLength);
    } catch (const std::bad_alloc&) {
        out.error = kPipeErrAlloc;
        errno = ENOMEM;
        return out;
    }
    r = server.ReadExact(out.body.data(), out.body.size(), options_.idleLimit, PrintReadProgress);
    if (r == ipc::PipeServer::ReadResult::kWoken)
        out.woken = true;
    else if (r != ipc::PipeServer::ReadResult::kOk)
        out.error = kPipeErrBody;
    return out;
}

void KNamedPipeThread::Run() {
    std::shared_ptr<ipc::PipeServer> server = ipc::PipeServer::Create(options_.pipeName);
    if (!server) {
        int err = errno;
        ui::Log(text::Format(kLogPipeCreateFailed, static_cast<unsigned>(err), std::strerror(err)));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        server_ = server;
        if (exit_) server->Wake();  // Stop() came before the pipe existed
    }
    ui::Log(kLogPipeCreated);
    std::unique_ptr<ipc::NamedEvent> ready = ipc::NamedEvent::CreateOrOpen(options_.eventName);
    if (ready) ready->Set();
    listening_ = true;

    while (!exit_) {
        int error = 0;
        switch (server->WaitForWriter()) {
            case ipc::PipeServer::WaitResult::kWoken: continue;  // the loop condition decides
            case ipc::PipeServer::WaitResult::kFailed: {
                int saved = errno;
                std::printf(kDiagConnectFailed, saved);
                std::fflush(stdout);
                errno = saved;
                error = kPipeErrWait;
                break;
            }
            case ipc::PipeServer::WaitResult::kRefusedPeer: error = kPipeErrConnect; break;
            case ipc::PipeServer::WaitResult::kConnected: break;
        }

        if (error == 0) {
            ReadOutcome got = ReadMessage(*server);
            if (got.woken) continue;
            error = got.error;
            if (error == 0) handler_(got.body);
        }

        if (error != 0) {
            int saved = errno;
            if (exit_) break;
            LogError(error, saved);
            // A socket that keeps failing (no descriptors left, say) must not spin the thread.
            if (error == kPipeErrWait) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        server->Disconnect();
    }

    server->Disconnect();
    std::lock_guard lock(mutex_);
    server_.reset();
}

}  // namespace lintara::shell
