/*
 * Takes packets pushed to the main session and routes them by type while the shared session lock
 * is held. Link packets are read into items and stored in the session's history in one
 * transaction, then turned into a summary or a filtered popup. Other types update watch records,
 * chat or quota figures and refresh the display. A packet is dropped when its serial is not the
 * main session's current one, or when that push session was abandoned. Summary counts build up in
 * summary_ across start-info batches until one carries done=1.
 */
#include "client/core/service/KPushDispatch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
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

// Reads the field named base followed by n, so "Title" and 3 read "Title3". Nothing when it is
// missing.
std::optional<std::string> Numbered(const KStrPackerParser& p, const char* base, int n) {
    auto v = p.Field(std::string(base) + std::to_string(n));
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Formats in local time as nineteen characters, which fits the 32-byte buffer; ParseDate reads the
// same layout back.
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
    // std::tm counts years from 1900 and months from 0, so the parsed year and month are shifted
    // to match.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // -1 lets mktime decide whether daylight saving applies.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// substr clamps to the title's length, so a title shorter than the prefix simply does not match.
bool StartsWithAdvert(std::string_view title) {
    std::string_view prefix = texts::kAdvertPrefix;
    return title.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Reads the fields in order: URL unless kItemNoUrl, title, date unless kItemDateNow, content when
// kItemContent, and an optional PacketId. It returns false at the first required field that is
// missing, with item only partly filled.
bool KPushDispatch::ReadItem(KStrPackerParser& reader, int n, int flags, Item* item) const {
    if (!(flags & kItemNoUrl)) {
        auto url = Numbered(reader, "URL", n);
        if (!url) return false;
        item->url = *url;
    }
    auto title = Numbered(reader, "Title", n);
    if (!title) return false;
    // Tabs and line breaks become spaces, so the title stays one line of text.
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
    // PacketId is optional. Without it, or when it does not parse, id stays empty and ReadItems
    // gives the item the packet's lastId.
    if (auto id = Numbered(reader, "PacketId", n)) item->id = text::ParseUint64(*id);
    return true;
}

ReceiveResult KPushDispatch::ReadItems(KStrPackerParser& reader, int flags, std::optional<uint64_t> lastId,
                                       Items* out) const {
    // A path that does not parse gives watch 0; only a missing path fails the packet.
    if (flags & kItemWatchFromPath) {
        auto path = reader.Field("path");
        if (!path) return ReceiveResult::kNoPath;
        out->watchId = text::ParseUint64(*path).value_or(0);
    }
    // Items are numbered across the whole packet; reading stops at the first one missing a field.
    int n = 0;
    // n runs across the whole packet, not per watch. With StartInfo "7,x,2;9,x,1", items 0 and 1
    // go to watch 7 and item 2 to watch 9.
    auto readOne = [&](uint64_t watch) {
        Item item;
        if (!ReadItem(reader, n, flags, &item)) return false;
        ++n;
        item.watch = watch;
        if (!item.id) item.id = lastId;
        out->items.push_back(std::move(item));
        return true;
    };
    // Without StartInfo, every item goes to out->watchId and announced stays empty, so such
    // packets add nothing to the summary.
    if (!(flags & kItemStartInfo)) {
        while (readOne(out->watchId)) {
        }
        return ReceiveResult::kOk;
    }
    auto info = reader.Field("StartInfo");
    if (!info) return ReceiveResult::kNoStartInfo;
    // "id,unused,count;..." with the items of each watch following in that order.
    std::string s(*info);
    size_t pos = 0;
    std::vector<std::pair<uint64_t, int>> records;
    // Each record needs two commas; the middle figure is ignored. For "12,0,3;bad;5,0,0" only
    // (12,3) is kept: "bad" has no commas and a count of 0 is dropped.
    while (pos < s.size()) {
        size_t end = s.find(';', pos);
        const std::string_view one =
            std::string_view(s).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A figure out of range is no figure: the record is skipped, as one that does not parse.
        const size_t first = one.find(',');
        const size_t second = first == std::string_view::npos ? first : one.find(',', first + 1);
        if (second != std::string_view::npos) {
            auto id = text::ParseUint64(one.substr(0, first));
            auto count = text::ParseUint64(one.substr(second + 1));
            if (id && count && *count > 0 && *count <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
                records.emplace_back(*id, static_cast<int>(*count));
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    // What a watch announced counts as far as its items came: a packet that announces more
    // than it carries is cut short there.
    for (const auto& [watch, count] : records) {
        // A watch that announced 3 but carried 2 is recorded as (watch,2), and the records after
        // it are not read at all.
        int read = 0;
        while (read < count && readOne(watch)) ++read;
        if (read > 0) out->announced.emplace_back(watch, read);
        if (read < count) return ReceiveResult::kOk;
    }
    return ReceiveResult::kOk;
}

// False when the session has no history. A failed Begin or SavedLastId marks the batch failed, but
// the loop still runs so watch times and repeat marks stay current.
bool KPushDispatch::StoreItems(KLogin& session, Items& read, std::optional<uint64_t> lastId) {
    IHistoryWriter* history = session.History();
    if (!history) return false;
    std::optional<uint64_t> saved;
    bool stored = history->Begin() && history->SavedLastId(&saved);
    // What the history or the session holds already: the history's own record counts, read
    // under the file's write lock, since another session of the account may write it too.
    std::optional<uint64_t> held = saved;
    // held is the larger of the history's saved id and the session's own one. With saved 40 and
    // the session at 55, held is 55, so an item with id 50 counts as repeated.
    if (const uint64_t mine = session.Account().LastId(); mine != protocol::kNoLastId)
        held = std::max(held.value_or(0), mine);
    for (Item& item : read.items) {
        // Last-message times move forward for every item, including repeats, adverts and items
        // whose insert failed.
        const int64_t time = ParseDate(item.date);
        {
            std::lock_guard tables(session.WatchesMutex());
            if (KWatchRecord* w = session.Watches().Find(item.watch); w && time > w->lastMessageTime)
                w->lastMessageTime = time;
        }
        item.repeated = item.id && held && *item.id <= *held;
        // Adverts are announced but not kept; after one failed insert nothing more is tried.
        if (!item.repeated && !StartsWithAdvert(item.title) &&
            !(stored && history->Insert(item.title, item.url, item.date, item.content, item.watch)))
            stored = false;
    }
    // The packet's lastId is written in the same transaction as its items, so both are kept or
    // both are lost.
    if (stored && lastId) stored = history->SaveLastId(*lastId);
    if (stored) stored = history->Commit();
    // Any failure from Begin to Commit rolls the whole batch back.
    if (!stored) history->Rollback();
    return stored;
}

// The failure recorded is the history's own last failure, or the open failure when no history
// exists. Abandoning the serial makes Dispatch drop every later packet of that push session.
void KPushDispatch::NotStored(KLogin& session, uint64_t serial, const std::string& kind) {
    ui::Log(Format(texts::kItemsNotStored, kind.c_str()));
    IHistoryWriter* history = session.History();
    session.HistoryFailures().StoreFailed(history ? history->LastFailure() : session.OpenFailure());
    session.AbandonPush(serial);
}

ReceiveResult KPushDispatch::ReceiveItems(KLogin& session, KStrPackerParser& reader, int flags,
                                          const std::string& kind, const account::KSettings& settings,
                                          std::optional<uint64_t> lastId, uint64_t serial) {
    ui::Log(texts::kReceived + kind);
    Items read;
    // A packet that cannot be read returns before anything is stored or any lastId is moved.
    if (ReceiveResult rc = ReadItems(reader, flags, lastId, &read); rc != ReceiveResult::kOk) return rc;

    // All or nothing: the session's lastId moves past this packet only when every item it
    // brought is in the history, so a packet that could not be stored is asked for again at the
    // next login instead of being lost.
    if (!StoreItems(session, read, lastId)) {
        // A serial of 0 falls back to the session's current one.
        NotStored(session, serial ? serial : session.Serial(), kind);
        return ReceiveResult::kNotStored;
    }
    session.HistoryFailures().Stored();
    if (lastId) session.Account().SetLastId(*lastId);
    if (display_.history) display_.history->RefreshIfFirstPage();

    // The summary counts what each watch announced, less what was here already.
    // Saturating: batches without an end may keep coming.
    const auto add = [](int& sum, int more) {
        sum = static_cast<int>(std::min<int64_t>(int64_t{sum} + more, std::numeric_limits<int>::max()));
    };
    for (const auto& [watch, count] : read.announced) {
        int repeated = 0;
        // A watch that announced 3 items, one of them already held, adds 2 to its count and to the
        // total.
        for (const Item& item : read.items) repeated += item.watch == watch && item.repeated;
        add(summary_[watch], count - repeated);
        add(summaryTotal_, count - repeated);
    }
    // What was here already was shown when it came first.
    const bool allRepeated = !read.items.empty() &&
                             std::all_of(read.items.begin(), read.items.end(), [](const Item& i) { return i.repeated; });
    // Repeats are removed before the popup is built, since they were shown when they first came.
    std::erase_if(read.items, [](const Item& item) { return item.repeated; });

    std::optional<PopupRequest> popup;
    ReceiveResult rc = ReceiveResult::kOk;
    // Start-info packets get a summary popup, and only on their done batch; every other packet
    // gets the filtered links popup.
    if (flags & kItemStartInfo)
        rc = SummaryPopup(session, reader, kind, &popup);
    else
        popup = LinksPopup(session, read, flags, kind, settings);
    if (popup) {
        popup->stayMs = settings.PopupStayMs();
        ShowPopup(settings, *popup);
    }
    // kAlreadyStored, on which DispatchTo skips the tray notice, requires that every item was a
    // repeat and that no popup was shown.
    if (rc == ReceiveResult::kOk && allRepeated && !popup) return ReceiveResult::kAlreadyStored;
    return rc;
}

// Keeps the items that account::ContainsAnyWord matches against settings.filterWords. The URL is
// passed only when the packet carries URLs. Nothing when no item is kept.
std::optional<PopupRequest> KPushDispatch::LinksPopup(KLogin& session, const Items& read, int flags,
                                                      const std::string& kind,
                                                      const account::KSettings& settings) const {
    PopupRequest popup;
    popup.kind = kind;
    popup.watchId = read.watchId;
    for (const Item& item : read.items) {
        const std::u16string title = text::Utf8ToUtf16(item.title), url = text::Utf8ToUtf16(item.url);
        const bool hasUrl = !(flags & kItemNoUrl);
        if (account::ContainsAnyWord(settings.filterWords, title,
                                     hasUrl ? std::optional<std::u16string_view>(url) : std::nullopt))
            popup.items.push_back({item.title, item.url, item.content});
    }
    if (popup.items.empty()) return std::nullopt;
    // Content popups return before the watch lookup, so they carry no watch name.
    if (flags & kItemContent) {
        popup.form = PopupRequest::Form::kContent;
        return popup;
    }
    {
        std::lock_guard tables(session.WatchesMutex());
        if (const KWatchRecord* w = session.Watches().Find(read.watchId)) popup.watchName = w->name;
    }
    // An unknown watch is only logged; the popup is still shown, without a name.
    if (!popup.watchName) ui::Log(Format(texts::kUnknownWatch, static_cast<unsigned long long>(read.watchId)));
    return popup;
}

ReceiveResult KPushDispatch::SummaryPopup(KLogin& session, KStrPackerParser& reader, const std::string& kind,
                                          std::optional<PopupRequest>* popup) {
    auto done = reader.Field("done");
    // Until a batch carries done=1, the counts stay in summary_ for later batches and no popup is
    // made.
    if (!done || text::AtoiPrefix(*done) != 1) return ReceiveResult::kOk;
    ui::Log(texts::kReceived + kind + texts::kReceiveDone);
    PopupRequest summary;
    summary.form = PopupRequest::Form::kSummary;
    summary.kind = kind;
    {
        std::lock_guard tables(session.WatchesMutex());
        for (const auto& [id, count] : summary_) {
            const KWatchRecord* w = session.Watches().Find(id);
            // One unknown watch discards the whole summary, so the following batches start from
            // zero.
            if (!w) {
                // The summary cannot be shown; it must not block every later batch either.
                summary_.clear();
                summaryTotal_ = 0;
                return ReceiveResult::kUnknownSummaryWatch;
            }
            summary.watches.push_back({w->address, w->name, count});
        }
    }
    summary.total = summaryTotal_;
    summary_.clear();
    summaryTotal_ = 0;
    // With a total of 0 no popup is shown, but the counts are still cleared.
    if (summary.total > 0) *popup = std::move(summary);
    return ReceiveResult::kOk;
}

// Popup and sound are switched off separately, and each is skipped when its display member is
// absent.
void KPushDispatch::ShowPopup(const account::KSettings& settings, const PopupRequest& request) {
    if (!settings.disablePopup && display_.popup) display_.popup->Show(request);
    if (!settings.disableMsgSound && display_.sound) display_.sound->PlayNotification();
}

void KPushDispatch::Notify(const account::KSettings& settings, int kind, uint64_t watchId) {
    if (settings.disableIconBlink) return;
    if (display_.tray) display_.tray->AddPending(kind, watchId);
}

void KPushDispatch::Dispatch(PushedPacket packet, int type) {
    if (!packet.reader) return;
    // The shared lock is held for the whole dispatch, so RenewSerial, which takes it exclusively,
    // waits until the packet is handled.
    SharedSessionLock lock(registry_.Lock());
    KLogin* session = registry_.Main();
    if (!session) return;
    // A packet from an earlier login's push session, or from one abandoned after a failed store,
    // is dropped without touching the session.
    if (session->Serial() != packet.session || session->PushAbandoned(packet.session)) {
        Diag("KPushDispatch: packet of type %d from an ended push session dropped\n", type);
        return;
    }
    DispatchTo(*session, *packet.reader, type, packet.session);
}

// A packet without its own serial goes to the current main session under that session's current
// serial.
void KPushDispatch::Dispatch(std::unique_ptr<KStrPackerParser> reader, int type) {
    if (!reader) return;
    SharedSessionLock lock(registry_.Lock());
    KLogin* session = registry_.Main();
    if (!session || session->PushAbandoned()) return;
    DispatchTo(*session, *reader, type, session->Serial());
}

// Nothing when the field is missing or does not parse.
std::optional<uint64_t> KPushDispatch::PacketLastId(const KStrPackerParser& reader) {
    auto last = reader.Field("lastId");
    if (!last) return std::nullopt;
    return text::ParseUint64(*last);
}

// With the session at 100, a packet lastId of 90 gives nothing and 120 gives 120. A session with
// kNoLastId takes any id the packet carries.
std::optional<uint64_t> KPushDispatch::NextLastId(const KLogin& session, const KStrPackerParser& reader) {
    std::optional<uint64_t> v = PacketLastId(reader);
    if (!v || *v == protocol::kNoLastId) return std::nullopt;
    // Only forward, for every type: a smaller id taken over would make the next login ask for
    // everything after it again, and repeat what was stored since.
    const uint64_t current = session.Account().LastId();
    if (current == protocol::kNoLastId || *v > current) return v;
    return std::nullopt;
}

void KPushDispatch::DispatchTo(KLogin& session, KStrPackerParser& reader, int type, uint64_t serial) {
    namespace pushed = protocol::pushed;
    // The settings are copied once, so every step for one packet sees the same values.
    const account::KSettings settings = account::AppSettings().Current();
    // Packets with links take their lastId only with their links: saved in the history's
    // transaction and taken right after its commit. A client that ends before asks for them
    // again instead of skipping them, and one that ends after does not store them twice.
    const bool carriesLinks = type == pushed::kOffline || type == pushed::kNewLinks ||
                              type == pushed::kNewLinksAlt || type == pushed::kSystem;
    const std::optional<uint64_t> next = NextLastId(session, reader);
    // Packets without links take their forward-only lastId at once, before their type is handled.
    if (!carriesLinks && next) session.Account().SetLastId(*next);
    auto received = [&](int flags, const char* kind) {
        // Link packets store their own lastId as sent, in the history's transaction, rather than
        // the forward-only one computed above.
        std::optional<uint64_t> own = PacketLastId(reader);
        if (own == protocol::kNoLastId) own.reset();
        ReceiveResult rc = ReceiveItems(session, reader, flags, kind, settings, own, serial);
        if (rc != ReceiveResult::kOk) Diag("KPushDispatch: %s\n", Describe(rc).c_str());
        // Nothing stored, or nothing new, leaves no tray notice. A failed store also leaves lastId
        // where it was, so the next login asks again.
        if (rc == ReceiveResult::kNotStored || rc == ReceiveResult::kAlreadyStored) return;
        // A packet that could not even be read is not asked for again: nothing would change.
        if ((rc == ReceiveResult::kNoPath || rc == ReceiveResult::kNoStartInfo) && next)
            session.Account().SetLastId(*next);
        Notify(settings, kPendingLinks, 0);
    };

    switch (type) {
    case pushed::kOffline:
        received(kItemsOffline, texts::kKindOffline);
        break;
    case pushed::kNewLinks:
    case pushed::kNewLinksAlt:
        received(kItemsNew, texts::kKindNew);
        break;
    case pushed::kSystem:
        received(kItemsSystem, texts::kKindSystem);
        break;
    case pushed::kWatchRemoved:
        if (auto id = reader.Field("PathId")) MarkRemoved(session, *id);
        break;
    case pushed::kChat:
        if (!settings.disableChat) ReceiveChat(settings, reader);
        break;
    case pushed::kWatchFigures:
        ReceiveWatchFigures(session, reader);
        break;
    case pushed::kWatchesSwitched:
        ReceiveWatchesSwitched(session, reader);
        break;
    case pushed::kWatchesRemoved:
        // PathId0, PathId1 and onwards, until the first missing number.
        for (int i = 0;; ++i) {
            auto path = Numbered(reader, "PathId", i);
            if (!path) break;
            MarkRemoved(session, *path);
        }
        break;
    case pushed::kQuota:
        ReceiveQuota(session, reader);
        break;
    default:
        break;
    }
}

void KPushDispatch::RefreshRow(uint64_t watchId) {
    if (display_.watchList) display_.watchList->RefreshRow(watchId);
}

void KPushDispatch::MarkRemoved(KLogin& session, std::string_view idText) {
    // An id that does not parse becomes 0. RefreshRow is called even when no watch matched.
    const uint64_t id = text::ParseUint64(idText).value_or(0);
    {
        std::lock_guard tables(session.WatchesMutex());
        if (KWatchRecord* w = session.Watches().Find(id)) w->flags |= protocol::watchstate::kRemoved;
    }
    RefreshRow(id);
}

void KPushDispatch::ReceiveChat(const account::KSettings& settings, KStrPackerParser& reader) {
    auto id = reader.Field("PathId"), nick = reader.Field("nickName"), msg = reader.Field("chatMsg");
    // All three fields are needed. A line the chat window did not take, or that had no chat
    // window, becomes a tray notice instead.
    if (!id || !nick || !msg) return;
    const uint64_t watch = text::ParseUint64(*id).value_or(0);
    const bool visible =
        display_.chat && display_.chat->DeliverLine(watch, text::Utf8ToUtf16(*nick), text::Utf8ToUtf16(*msg));
    if (!visible) Notify(settings, kPendingChat, watch);
}

void KPushDispatch::ReceiveWatchFigures(KLogin& session, KStrPackerParser& reader) {
    for (int i = 0;; ++i) {
        // path and uc are read in pairs; the loop stops at the first index missing either one.
        auto path = Numbered(reader, "path", i), uc = Numbered(reader, "uc", i);
        if (!path || !uc) break;
        const uint64_t id = text::ParseUint64(*path).value_or(0);
        {
            std::lock_guard tables(session.WatchesMutex());
            if (KWatchRecord* w = session.Watches().Find(id))
                w->onlineUsers = static_cast<int>(text::AtoiPrefix(*uc));
        }
        RefreshRow(id);
    }
}

void KPushDispatch::ReceiveWatchesSwitched(KLogin& session, KStrPackerParser& reader) {
    for (int i = 0;; ++i) {
        auto path = Numbered(reader, "PathId", i), e = Numbered(reader, "e", i);
        if (!path || !e) break;
        const uint64_t id = text::ParseUint64(*path).value_or(0);
        {
            std::lock_guard tables(session.WatchesMutex());
            if (KWatchRecord* w = session.Watches().Find(id)) {
                // A nonzero e switches the watch on by clearing kSwitchedOff; 0 sets it.
                if (text::AtoiPrefix(*e) != 0)
                    w->flags &= ~protocol::watchstate::kSwitchedOff;
                else
                    w->flags |= protocol::watchstate::kSwitchedOff;
            }
        }
        RefreshRow(id);
    }
}

void KPushDispatch::ReceiveQuota(KLogin& session, KStrPackerParser& reader) {
    auto lii = reader.Field("lii");
    if (!lii) return;
    unsigned long long start = 0;
    int days = 0, extra = 0;
    std::string s(*lii);
    // All three comma-separated numbers must parse, or the figures stay unchanged. The account
    // page is refreshed either way.
    if (std::sscanf(s.c_str(), "%llu,%d,%d", &start, &days, &extra) == 3) {
        std::lock_guard tables(session.WatchesMutex());
        session.Figures().liiStart = start;
        session.Figures().liiDays = days;
        session.Figures().liiExtra = extra;
    }
    if (display_.account) display_.account->Refresh();
}

}  // namespace lintara::client
