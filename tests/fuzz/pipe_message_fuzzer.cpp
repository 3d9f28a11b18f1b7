// What the client does with bytes that arrive through its pipe: the frame header check and the
// watch intake (packet parsing, the watch's fields, the name's conversion, the path hash, the
// copy for the service). Input: a 16-byte header and the body.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "client/core/shell/WatchIntake.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Reporter.h"

namespace {

using namespace lintara;

class SilentBoxes : public ui::MessageBoxPresenter {
public:
    int Show(const std::u16string&, const std::u16string&, unsigned) override { return ui::kIdOk; }
};

class Session : public shell::IntakeSession {
public:
    bool HasWatch(uint64_t hash) override { return hash % 3 == 0; }
    void AddWatch(const shell::PipeWatchRecord& r, const shell::PipeListItem&) override {
        sink_ += r.name.size() + r.displayUrl.size() + r.shortCut.size() + r.indexUrl.size();
    }
    void QueuePathPoster(std::unique_ptr<KStrPacker> packet, shell::PipeWatchRecord,
                         shell::PipeListItem) override {
        sink_ += packet->GetText().size();
    }
    size_t sink_ = 0;
};

class Host : public shell::IntakeHost {
public:
    std::shared_ptr<shell::IntakeSession> CurrentSession() override { return session_; }
    bool MainWindowExists() override { return true; }
    void StartExitSequence() override {}
    void EndProcessNow() override {}
    std::shared_ptr<Session> session_ = std::make_shared<Session>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool prepared = [] {
        ui::SetLogSink([](const std::u16string&) {});
        ui::SetMessageBoxPresenter(std::make_shared<SilentBoxes>());
        return true;
    }();
    (void)prepared;
    if (size < ipc::kPipeHeaderSize) return 0;
    ipc::ParsedPipeHeader header =
        ipc::ParsePipeHeader(std::span<const unsigned char, ipc::kPipeHeaderSize>(data, ipc::kPipeHeaderSize));
    std::string_view body(reinterpret_cast<const char*>(data) + ipc::kPipeHeaderSize,
                          size - ipc::kPipeHeaderSize);
    // The server reads exactly the declared length; a shorter writer never reaches the intake.
    if (!header.magicOk || header.bodyLength > ipc::kMaxPipeBody || header.bodyLength > body.size())
        return 0;
    static Host host;
    shell::KWatchIntake intake(host, {1, std::chrono::milliseconds(0)});
    intake.Handle(body.substr(0, header.bodyLength));
    return 0;
}
