#include "client/core/service/KPushDispatch.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "client/core/account/MessageFilter.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/Diagnostics.h"
#include "client/core/service/KLogin.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
using text::Format;

namespace {

// A pop-up lists at most this many links.
constexpr int kMaxPopupLines = 300;

std::optional<std::string> Numbered(const KStrPackerParser& p, const char* base, int n) {
    auto v = p.Field(std::string(base) + std::to_string(n));
    if (!v) return std::nullopt;
    return std::string(*v);
}

std::string TimeText(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::string NowText() { return TimeText(std::time(nullptr)); }

// "%4d-%2d-%2d %2d:%2d:%2d" into a time; 0 when it does not give six numbers.
int64_t ParseDate(const std::string& text) {
    std::tm t{};
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return 0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

bool StartsWithAdvert(std::string_view title) {
    std::string_view prefix = texts::kAdvertPrefix;
    return title.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool KPushDispatch::ReadItem(KStrPackerParser& reader, int n, int flags, Item* item) const {
    if (!(flags & kItemNoUrl)) {
        auto url = Numbered(reader, "URL", n);
        if (!url) return false;
        item->url = *url;
    }
    auto title = Numbered(reader, "Title", n);
    if (!title) return false;
    for (char& c : *title)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    item->title = *title;
    if (flags & kItemDateNow) {
        item->date = NowText();
    } else {
        auto date = Numbered(reader, "Date", n);
        if (!date) return false;
        // Stored as the time it was read into (a date that is no date becomes time 0).
        item->date = TimeText(static_cast<std::time_t>(ParseDate(*date)));
    }
    if (flags & kItemContent) {
        auto content = Numbered(reader, "Content", n);
        if (!content) return false;
        item->content = *content;
    }
    return true;
}

ReceiveResult KPushDispatch::ReceiveItems(KLogin& session, KStrPackerParser& reader, int flags, const std::string& kind,
                                          std::optional<uint64_t> lastId) {
    ui::Log(texts::kReceived + kind);
    account::KSettings settings = account::AppSettings().Current();
    uint64_t watchId = 0;
    if (flags & kItemWatchFromPath) {
        auto path = reader.Field("path");
        if (!path) return ReceiveResult::kNoPath;
        watchId = text::ParseUint64(*path).value_or(0);
    }
    struct Record {
        uint64_t watch;
        int count;
    };
    std::vector<Record> records;
    const bool startInfoMode = flags & kItemStartInfo;
    if (startInfoMode) {
        auto info = reader.Field("StartInfo");
        if (!info) return ReceiveResult::kNoStartInfo;
        std::string s(*info);
        size_t pos = 0;
        while (pos < s.size()) {
            size_t end = s.find(';', pos);
            std::string one = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            unsigned long long id = 0;
            int unused = 0, count = 0;
            if (std::sscanf(one.c_str(), "%llu,%d,%d", &id, &unused, &count) == 3 && count > 0)
                records.push_back({id, count});
            if (end == std::string::npos) break;
            pos = end + 1;
        }
    }

    IHistoryWriter* history = session.History();
    bool stored = false;
    std::vector<Item> listed;  // the pop-up list (not used in StartInfo mode)
    int n = 0;
    auto take = [&](uint64_t watch) {
        Item item;
        if (!ReadItem(reader, n, flags, &item)) return false;
        ++n;
        if (!startInfoMode) {
            std::optional<std::u16string_view> noText;
            std::u16string title16 = text::Utf8ToUtf16(item.title);
            std::u16string url16 = text::Utf8ToUtf16(item.url);
            bool hasUrl = !(flags & kItemNoUrl);
            if (account::ContainsAnyWord(settings.filterWords, title16,
                                         hasUrl ? std::optional<std::u16string_view>(url16) : noText))
                listed.push_back(item);
        }
        int64_t time = ParseDate(item.date);
        {
            std::lock_guard tables(session.WatchesMutex());
            if (KWatchRecord* w = session.Watches().Find(watch); w && time > w->lastMessageTime)
                w->lastMessageTime = time;
        }
        if (!StartsWithAdvert(item.title) &&
            !(stored && history->Insert(item.title, item.url, item.date, item.content, watch)))
            stored = false;
        return true;
    };

    // All or nothing: the session's lastId moves past this packet only when every item it
    // brought is in the history, so a packet that could not be stored is asked for again at the
    // next login instead of being lost.
    stored = history && history->Begin();
    if (startInfoMode) {
        bool failed = false;
        for (const Record& r : records) {
            summary_[r.watch] += r.count;
            summaryTotal_ += r.count;
            for (int k = 0; k < r.count && !failed; ++k) failed = !take(r.watch);
            if (failed) break;
        }
    } else {
        while (take(watchId)) {
        }
    }
    if (stored && lastId) stored = history->SaveLastId(*lastId);
    if (stored) stored = history->Commit();
    if (!stored) {
        if (history) history->Rollback();
        ui::Log(Format(texts::kItemsNotStored, kind.c_str()));
        return ReceiveResult::kNotStored;
    }
    if (lastId) session.SetLastId(*lastId);
    if (display_.history) display_.history->RefreshIfFirstPage();

    PopupRequest popup;
    popup.caption = text::Utf8ToUtf16(Format(texts::kPopupCaption, kind.c_str()));
    popup.watchId = watchId;
    popup.stayMs = settings.popupWait * 1000;
    if (startInfoMode) {
        auto done = reader.Field("done");
        if (!done || text::AtoiPrefix(*done) != 1) return ReceiveResult::kOk;
        ui::Log(texts::kReceived + kind + texts::kReceiveDone);
        std::string lines;
        {
            std::lock_guard tables(session.WatchesMutex());
            for (const auto& [id, count] : summary_) {
                const KWatchRecord* w = session.Watches().Find(id);
                if (!w) {
                    // The summary cannot be shown; it must not block every later batch either.
                    summary_.clear();
                    summaryTotal_ = 0;
                    return ReceiveResult::kUnknownSummaryWatch;
                }
                lines += Format(texts::kSummaryLine, w->address.c_str(), w->name.c_str(), count);
            }
        }
        std::string head = Format(texts::kSummaryHead, static_cast<int>(summary_.size()), kind.c_str(),
                                  summaryTotal_);
        bool show = summaryTotal_ > 0;
        summary_.clear();
        summaryTotal_ = 0;
        if (!show) return ReceiveResult::kOk;
        popup.text = text::Utf8ToUtf16(head + lines);
        ShowPopup(std::move(popup));
        return ReceiveResult::kOk;
    }
    if (listed.empty()) return ReceiveResult::kOk;
    if (flags & kItemContent) {
        popup.text = text::Utf8ToUtf16(listed.front().title);
        popup.details = text::Utf8ToUtf16(listed.front().content);
    } else {
        std::string name;
        bool known = false;
        {
            std::lock_guard tables(session.WatchesMutex());
            if (const KWatchRecord* w = session.Watches().Find(watchId)) {
                name = w->name;
                known = true;
            }
        }
        if (known) {
            popup.text = text::Utf8ToUtf16(
                Format(texts::kPopupHead, name.c_str(), kind.c_str(), static_cast<int>(listed.size())));
        } else {
            ui::Log(Format(texts::kUnknownWatch, static_cast<unsigned long long>(watchId)));
            popup.text = text::Utf8ToUtf16(
                Format(texts::kPopupHeadUnknown, kind.c_str(), static_cast<int>(listed.size())));
        }
        std::string lines;
        int count = 0;
        for (const Item& item : listed) {
            if (count++ == kMaxPopupLines) break;
            lines += Format(texts::kPopupLine, item.url.c_str(), item.title.c_str());
        }
        popup.details = text::Utf8ToUtf16(lines);
    }
    for (const Item& item : listed)
        popup.items.emplace_back(text::Utf8ToUtf16(item.title), text::Utf8ToUtf16(item.url));
    ShowPopup(std::move(popup));
    return ReceiveResult::kOk;
}

void KPushDispatch::ShowPopup(PopupRequest request) {
    account::KSettings settings = account::AppSettings().Current();
    if (!settings.disablePopup && display_.popup) display_.popup->Show(request);
    if (!settings.disableMsgSound && display_.sound) display_.sound->PlayNotification();
}

void KPushDispatch::Notify(int kind, uint64_t watchId) {
    if (account::AppSettings().Current().disableIconBlink) return;
    if (display_.tray) display_.tray->AddPending(kind, watchId);
}

void KPushDispatch::Dispatch(PushedPacket packet, int type) {
    if (!packet.reader) return;
    SharedSessionLock lock(registry_.Lock());
    KLogin* session = registry_.Main();
    if (!session) return;
    if (session->Serial() != packet.session) {
        Diag("KPushDispatch: packet of type %d from an ended session dropped\n", type);
        return;
    }
    DispatchTo(*session, *packet.reader, type);
}

void KPushDispatch::Dispatch(std::unique_ptr<KStrPackerParser> reader, int type) {
    if (!reader) return;
    SharedSessionLock lock(registry_.Lock());
    if (KLogin* session = registry_.Main()) DispatchTo(*session, *reader, type);
}

std::optional<uint64_t> KPushDispatch::NextLastId(const KLogin& session, const KStrPackerParser& reader, int type) {
    auto last = reader.Field("lastId");
    if (!last) return std::nullopt;
    auto v = text::ParseUint64(*last);
    if (!v) return std::nullopt;
    uint64_t current = session.LastId();
    if (current == protocol::kNoLastId || (*v > current && *v != protocol::kNoLastId) || type == protocol::pushed::kNewLinks) return v;
    return std::nullopt;
}

void KPushDispatch::DispatchTo(KLogin& current, KStrPackerParser& packet, int type) {
    KLogin* session = &current;
    KStrPackerParser* reader = &packet;
    // Packets with links take their lastId only with their links: saved in the history's
    // transaction and taken right after its commit. A client that ends before asks for them
    // again instead of skipping them, and one that ends after does not store them twice.
    const bool carriesLinks =
        type == protocol::pushed::kOffline || type == protocol::pushed::kNewLinks || type == protocol::pushed::kNewLinksAlt || type == protocol::pushed::kSystem;
    const std::optional<uint64_t> next = NextLastId(current, packet, type);
    if (!carriesLinks && next) current.SetLastId(*next);
    auto received = [&](int flags, const char* kind) {
        ReceiveResult rc = ReceiveItems(current, packet, flags, kind, next);
        if (rc != ReceiveResult::kOk) Diag("KPushDispatch: %s\n", Describe(rc).c_str());
        // A packet that could not even be read is not asked for again: nothing would change.
        if ((rc == ReceiveResult::kNoPath || rc == ReceiveResult::kNoStartInfo) && next) current.SetLastId(*next);
        return rc;
    };
    auto refresh = [&](uint64_t id) {
        if (display_.watchList) display_.watchList->RefreshRow(id);
    };
    auto markRemoved = [&](std::string_view idText) {
        uint64_t id = text::ParseUint64(idText).value_or(0);
        {
            std::lock_guard tables(session->WatchesMutex());
            if (KWatchRecord* w = session->Watches().Find(id)) w->flags |= protocol::watchstate::kRemoved;
        }
        refresh(id);
    };

    switch (type) {
    case protocol::pushed::kOffline:
        received(kItemsOffline, texts::kKindOffline);
        Notify(kPendingLinks, 0);
        break;
    case protocol::pushed::kNewLinks:
    case protocol::pushed::kNewLinksAlt:
        received(kItemsNew, texts::kKindNew);
        Notify(kPendingLinks, 0);
        break;
    case protocol::pushed::kSystem:
        received(kItemsSystem, texts::kKindSystem);
        Notify(kPendingLinks, 0);
        break;
    case protocol::pushed::kWatchRemoved:
        if (auto id = reader->Field("PathId")) markRemoved(*id);
        break;
    case protocol::pushed::kChat: {
        if (account::AppSettings().Current().disableChat) break;
        auto id = reader->Field("PathId"), nick = reader->Field("nickName"), msg = reader->Field("chatMsg");
        if (!id || !nick || !msg) break;
        uint64_t watch = text::ParseUint64(*id).value_or(0);
        bool visible = display_.chat &&
                       display_.chat->DeliverLine(watch, text::Utf8ToUtf16(*nick), text::Utf8ToUtf16(*msg));
        if (!visible) Notify(kPendingChat, watch);
        break;
    }
    case protocol::pushed::kWatchFigures:
        for (int i = 0;; ++i) {
            auto path = Numbered(*reader, "path", i), uc = Numbered(*reader, "uc", i);
            if (!path || !uc) break;
            uint64_t id = text::ParseUint64(*path).value_or(0);
            {
                std::lock_guard tables(session->WatchesMutex());
                if (KWatchRecord* w = session->Watches().Find(id)) w->onlineUsers = static_cast<int>(text::AtoiPrefix(*uc));
            }
            refresh(id);
        }
        break;
    case protocol::pushed::kWatchesSwitched:
        for (int i = 0;; ++i) {
            auto path = Numbered(*reader, "PathId", i), e = Numbered(*reader, "e", i);
            if (!path || !e) break;
            uint64_t id = text::ParseUint64(*path).value_or(0);
            {
                std::lock_guard tables(session->WatchesMutex());
                if (KWatchRecord* w = session->Watches().Find(id)) {
                    if (text::AtoiPrefix(*e) != 0)
                        w->flags &= ~protocol::watchstate::kSwitchedOff;
                    else
                        w->flags |= protocol::watchstate::kSwitchedOff;
                }
            }
            refresh(id);
        }
        break;
    case protocol::pushed::kWatchesRemoved:
        for (int i = 0;; ++i) {
            auto path = Numbered(*reader, "PathId", i);
            if (!path) break;
            markRemoved(*path);
        }
        break;
    case protocol::pushed::kQuota:
        if (auto lii = reader->Field("lii")) {
            unsigned long long start = 0;
            int days = 0, extra = 0;
            std::string s(*lii);
            if (std::sscanf(s.c_str(), "%llu,%d,%d", &start, &days, &extra) == 3) {
                std::lock_guard tables(session->WatchesMutex());
                session->Figures().liiStart = start;
                session->Figures().liiDays = days;
                session->Figures().liiExtra = extra;
            }
            if (display_.account) display_.account->Refresh();
        }
        break;
    default:
        break;
    }
}

}  // namespace lintara::client
