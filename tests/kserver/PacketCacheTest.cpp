// The packet cache answers only what it knows whole: every way a packet can reach it out of
// order, without its text, or while a read of the database is under way must send the next
// question to the database rather than leave a packet out.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kserver/store/PacketCache.h"

using namespace lintara::kserver;

namespace {

constexpr uint64_t kUser = 7;

StoredPacket P(uint64_t id, std::string body = "type:3;") { return {id, 3, std::move(body), 0}; }

std::vector<uint64_t> Ids(const std::optional<std::vector<StoredPacket>>& packets) {
    std::vector<uint64_t> ids;
    if (packets)
        for (const StoredPacket& p : *packets) ids.push_back(p.id);
    return ids;
}

// A read of the database that found `packets` after `after`, the account's newest `newest`.
void Read(PacketCache& cache, uint64_t after, std::vector<StoredPacket> packets, uint64_t newest) {
    const uint64_t ticket = cache.BeginRead(kUser);
    cache.EndRead(kUser, ticket, after, &packets, newest);
}

}  // namespace

TEST(PacketCache, KnowsAnAccountOnlyFromAReadAndGrowsOnlyInOrder) {
    struct Case {
        const char* what;
        void (*tell)(PacketCache&);  // after a read of packets 10 and 12, newest 12
        std::optional<std::vector<uint64_t>> after10;  // nothing: the database must be read
    };
    const Case cases[] = {
        {"nothing more", [](PacketCache&) {}, std::vector<uint64_t>{12}},
        {"its own commit in order", [](PacketCache& c) { c.Expect(15); c.Committed(kUser, 12, P(15)); },
         std::vector<uint64_t>{12, 15}},
        {"a notification with the text, in order",
         [](PacketCache& c) {
             const StoredPacket p = P(15);
             c.Heard(kUser, 15, 12, &p);
         },
         std::vector<uint64_t>{12, 15}},
        {"a notification of one it has", [](PacketCache& c) { c.Heard(kUser, 12, 10, nullptr); },
         std::vector<uint64_t>{12}},
        {"a notification without the text", [](PacketCache& c) { c.Heard(kUser, 15, 12, nullptr); }, std::nullopt},
        {"one whose predecessor it missed",
         [](PacketCache& c) {
             const StoredPacket p = P(17);
             c.Heard(kUser, 17, 15, &p);
         },
         std::nullopt},
        {"its own commit after one it missed", [](PacketCache& c) { c.Expect(17); c.Committed(kUser, 15, P(17)); },
         std::nullopt},
        {"a notification that names no packet", [](PacketCache& c) { c.Abandoned(kUser, 0); }, std::nullopt},
        {"a commit that may have failed", [](PacketCache& c) { c.Expect(15); c.Abandoned(kUser, 15); }, std::nullopt},
        {"its own commit, notified before it returned",
         [](PacketCache& c) { c.Expect(15); c.Heard(kUser, 15, 12, nullptr); c.Committed(kUser, 12, P(15)); },
         std::vector<uint64_t>{12, 15}},
        {"a lost listening connection", [](PacketCache& c) { c.Clear(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacketCache cache(1 << 20, 1 << 16);
        EXPECT_FALSE(cache.After(kUser, 0, 10));
        Read(cache, 5, {P(10), P(12)}, 12);
        c.tell(cache);
        auto known = cache.After(kUser, 10, 10);
        EXPECT_EQ(known.has_value(), c.after10.has_value());
        if (c.after10 && known) {
            EXPECT_EQ(Ids(known), *c.after10);
        }
    }
}

TEST(PacketCache, AReadDuringWhichSomethingWasHeardIsNotKept) {
    struct Case {
        const char* what;
        void (*during)(PacketCache&);
        bool kept;
    };
    const Case cases[] = {
        {"quiet", [](PacketCache&) {}, true},
        {"a notification", [](PacketCache& c) { const StoredPacket p = P(20); c.Heard(kUser, 20, 12, &p); }, false},
        {"its own commit", [](PacketCache& c) { c.Expect(20); c.Committed(kUser, 12, P(20)); }, false},
        {"a lost listening connection", [](PacketCache& c) { c.Clear(); }, false},
        {"another account's packet", [](PacketCache& c) { c.Heard(kUser + 1, 20, 0, nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacketCache cache(1 << 20, 1 << 16);
        const uint64_t ticket = cache.BeginRead(kUser);
        c.during(cache);
        std::vector<StoredPacket> read{P(12)};
        cache.EndRead(kUser, ticket, 0, &read, 12);
        EXPECT_EQ(cache.After(kUser, 0, 10).has_value(), c.kept);
    }
    // A read cut short by its limit does not know what comes after it.
    PacketCache cache(1 << 20, 1 << 16);
    cache.EndRead(kUser, cache.BeginRead(kUser), 0, nullptr, 12);
    EXPECT_FALSE(cache.After(kUser, 0, 10));
}

TEST(PacketCache, ForgetsWhatThePollerHasPassedAndStaysWithinItsBytes) {
    PacketCache cache(4000, 2000);
    Read(cache, 0, {P(1), P(2), P(3)}, 3);
    EXPECT_EQ(Ids(cache.After(kUser, 1, 1)), std::vector<uint64_t>{2});  // at most the limit
    // Past 1 now: a question from before it goes to the database.
    EXPECT_FALSE(cache.After(kUser, 0, 10));
    EXPECT_EQ(Ids(cache.After(kUser, 2, 10)), std::vector<uint64_t>{3});
    // Past the newest it knows: nothing waits.
    auto beyond = cache.After(kUser, 9, 10);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->empty());

    // One account's entry larger than its share is not kept.
    Read(cache, 3, {P(4, std::string(1000, 'a'))}, 4);
    cache.Committed(kUser, 4, P(5, std::string(1000, 'b')));
    EXPECT_FALSE(cache.After(kUser, 3, 10));

    // Past the whole budget the account asked least recently goes.
    for (uint64_t user = 100; user < 110; ++user) {
        std::vector<StoredPacket> read{P(user, std::string(600, 'x'))};
        cache.EndRead(user, cache.BeginRead(user), 0, &read, user);
    }
    EXPECT_LE(cache.Bytes(), 4000u);
    EXPECT_FALSE(cache.After(100, 0, 10));
    EXPECT_TRUE(cache.After(109, 0, 10));
}
