/*
 * Turns one pipe message into a new watch. Handle wraps HandleParsed and logs any non-zero
 * outcome. HandleParsed parses the body, handles quit first, reads the watch fields, and waits for
 * a session through WaitForSession. It then refuses a path hash the session already knows, or else
 * adds the watch and queues its registration packet. Refusals show a box only while the stop flag
 * is clear.
 */
#include "client/core/shell/WatchIntake.h"

#include <thread>

#include "client/core/shell/PipeTexts.h"
#include "common/packets/KStrPackerParser.h"
#include "common/packets/PathHash.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Reporter.h"

namespace lintara::shell {
namespace {

// The text up to its first zero: the writer counts the terminator into the length.
std::string_view UpToZero(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// The name arrives as little-endian UTF-16 bytes. The result ends at the first zero character, so
// a terminator counted into the length is dropped.
std::u16string NameFromPipe(std::string_view bytes) {
    std::u16string name = text::LeBytesToUtf16(bytes);
    return name.substr(0, name.find(u'\0'));
}

// Any non-zero result from GetSameField gives an empty view, so a missing field reads as empty
// text rather than failing the message.
std::string_view SameField(KStrPackerParser& reader, const char* base) {
    const char* value = nullptr;
    int length = 0;
    if (reader.GetSameField(base, &value, &length) != 0) return {};
    return std::string_view(value, static_cast<size_t>(length));
}

}  // namespace

void IntakeHost::ShowBox(const std::u16string& text, const std::u16string& caption, unsigned style) {
    ui::ShowMessageBox(text, caption, style);
}

int KWatchIntake::Handle(std::string_view body) {
    int outcome = HandleParsed(body);
    if (outcome != kIntakeOk) ui::Log(text::Format(kLogIntakeOutcome, outcome));
    return outcome;
}

// Without a flag given through SetStopFlag, the intake never counts as stopping.
bool KWatchIntake::Stopping() const { return stop_ && stop_->load(); }

void KWatchIntake::ShowBoxUnlessStopping(const std::u16string& text, const std::u16string& caption,
                                         unsigned style) {
    // The client is on its way out (the sessions were stopped, so "no session" is what the
    // exit itself did): the user gets no box for a watch nobody takes any more.
    if (Stopping()) return;
    host_.ShowBox(text, caption, style);
}

std::shared_ptr<IntakeSession> KWatchIntake::WaitForSession() {
    for (int i = 0; i < options_.sessionChecks; ++i) {
        if (auto session = host_.CurrentSession()) return session;
        if (Stopping()) return nullptr;
        if (i + 1 < options_.sessionChecks) std::this_thread::sleep_for(options_.checkInterval);
    }
    return nullptr;
}

int KWatchIntake::HandleParsed(std::string_view body) {
    auto reader = std::make_unique<KStrPackerParser>();
    // A body that does not parse yields 6 without needing a session.
    if (reader->Load(body) != KStrPackerParser::kOk) return kIntakeParseError;

    // quit is handled before any session check. With a main window the exit sequence starts,
    // otherwise the process ends at once; either way the outcome is 0.
    if (reader->Has("quit")) {
        if (host_.MainWindowExists())
            host_.StartExitSequence();
        else
            host_.EndProcessNow();
        return kIntakeOk;
    }

    for (const char* base : {"Name", "path", "DisplayURL", "ShortCut"}) reader->ResetSameField(base);
    std::string_view nameBytes = SameField(*reader, "Name");
    std::string_view displayUrl = SameField(*reader, "DisplayURL");
    std::string_view shortCut = SameField(*reader, "ShortCut");
    std::string_view path = SameField(*reader, "path");
    std::string_view indexUrl = SameField(*reader, "IndexURL");
    // "titles" travels on to the service untouched; the intake has no use for it.

    std::shared_ptr<IntakeSession> session = WaitForSession();
    if (!session) {
        ShowBoxUnlessStopping(kBoxNotLoggedIn, kBoxNotLoggedInCaption, ui::kMbOk | ui::kMbIconError);
        return kIntakeNoSession;
    }

    PipeWatchRecord record;
    // The hash is taken over the path bytes exactly as received, without cutting at a zero.
    record.pathHash = PathHash(path.data(), path.size());
    if (session->HasWatch(record.pathHash)) {
        ShowBoxUnlessStopping(kBoxWatchExists, kBoxWatchExistsCaption, ui::kMbOk | ui::kMbIconInformation);
        return kIntakeWatchExists;
    }

    // The texts are converted only after both refusals. The display URL goes from UTF-8 to UTF-16,
    // the shortcut and index URL stay 8-bit, and each is cut at its first zero.
    record.name = NameFromPipe(nameBytes);
    record.displayUrl = text::Utf8ToUtf16(UpToZero(displayUrl));
    record.shortCut = std::string(UpToZero(shortCut));
    record.indexUrl = std::string(UpToZero(indexUrl));
    PipeListItem item;
    // The list item reaches AddWatch and QueuePathPoster in its default state.
    ui::Log(kLogAddedFromPipe);
    session->AddWatch(record, item);

    // The service always receives the name in UTF-8.
    std::string utf8Name = text::Utf16ToUtf8(record.name);
    // Name0 carries the converted name, so the outgoing packet holds the name as UTF-8 whatever
    // encoding the pipe used. CopyTo then fills a fresh packet from the reader.
    reader->SetField("Name0", utf8Name.c_str(), static_cast<int>(utf8Name.size()));
    auto packet = std::make_unique<KStrPacker>();
    reader->CopyTo(*packet);
    // Ownership of the packet moves to the session, and the record is passed by value.
    session->QueuePathPoster(std::move(packet), record, item);
    return kIntakeOk;
}

}  // namespace lintara::shell
