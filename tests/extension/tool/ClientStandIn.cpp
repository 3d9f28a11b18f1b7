// A stand-in for the client that the hand-off starts: it writes the environment it was
// started with to $KWARDEX_HOME/started-environment.txt, then does what the client does for
// a writer (holds the single-instance lock, opens the pipe, reports it ready) and takes one
// message.

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/ipc/PipeServer.h"

extern char** environ;

int main() {
    using namespace lintara;
    const char* home = std::getenv("KWARDEX_HOME");
    if (!home) return 2;
    {
        std::ofstream out(std::string(home) + "/started-environment.txt");
        for (char** e = environ; *e; ++e) out << *e << '\n';
    }
    std::unique_ptr<ipc::NamedMutex> running;
    if (ipc::NamedMutex::Acquire(ipc::kMutexName, &running) != ipc::NamedMutex::Result::kAcquired) return 3;
    auto server = ipc::PipeServer::Create(ipc::kPipeName);
    if (!server) return 4;
    if (auto ready = ipc::NamedEvent::CreateOrOpen(ipc::kPipeEventName)) ready->Set();
    if (server->WaitForWriter() != ipc::PipeServer::WaitResult::kConnected) return 5;
    std::array<unsigned char, ipc::kPipeHeaderSize> header{};
    if (server->ReadExact(header.data(), header.size(), std::chrono::seconds(5)) != ipc::PipeServer::ReadResult::kOk) return 6;
    std::string body(ipc::ParsePipeHeader(header).bodyLength, '\0');
    return server->ReadExact(body.data(), body.size(), std::chrono::seconds(5)) == ipc::PipeServer::ReadResult::kOk ? 0 : 7;
}
