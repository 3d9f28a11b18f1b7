// The account's logic without windows: the price of raising the watch limit and the autostart
// entry with its desktop mirror.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client/core/account/Autostart.h"
#include "client/core/account/RaiseLimitCost.h"

namespace lintara::account {
namespace {
namespace fs = std::filesystem;

// A fixed clock makes the period arithmetic below repeat exactly on every run.
constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kDay = 86400;

TEST(RaiseLimitCost, CreditsTheUnusedPartOfTheRunningPeriod) {
    struct Case {
        const char* what;
        PaidPeriod period;
        uint64_t count, days;
        float expected;
    };
    // 10 extra watches with 5 days left.
    const PaidPeriod running{static_cast<uint64_t>(kNow - 25 * kDay), 30, 10};
    const Case cases[] = {
        {"the credit equals the price", running, 10, 5, 0.00f},
        {"five more days are paid", running, 10, 10, 4.00f},
        {"no paid period", {0, 0, 0}, 10, 10, 8.00f},
        {"an ended period gives no credit", {static_cast<uint64_t>(kNow - 40 * kDay), 30, 10}, 3, 7, 1.68f},
        {"a credit larger than the price costs nothing", running, 1, 1, 0.00f},
    };
    for (const Case& c : cases) {
        std::optional<float> cost = RaiseLimitCost(c.period, 0.08f, c.count, c.days, kNow);
        ASSERT_TRUE(cost) << c.what;
        // The tolerance of 0.005 absorbs float rounding below a cent.
        EXPECT_NEAR(*cost, c.expected, 0.005) << c.what;
    }
}

TEST(RaiseLimitCost, RefusesProductsBeyondThe32BitRange) {
    // 24855 watch-days are the most whose seconds fit.
    EXPECT_TRUE(RaiseLimitCost({}, 0.08f, 24855, 1, kNow));
    EXPECT_TRUE(RaiseLimitCost({}, 0.08f, 82, 300, kNow));
    EXPECT_FALSE(RaiseLimitCost({}, 0.08f, 83, 300, kNow));
    // A 64-bit product that would itself wrap around is refused as well, whichever factor is huge.
    EXPECT_FALSE(RaiseLimitCost({}, 0.08f, UINT64_MAX, 2, kNow));
    EXPECT_FALSE(RaiseLimitCost({}, 0.08f, 2, UINT64_MAX, kNow));
    EXPECT_TRUE(RaiseLimitCost({}, 0.08f, UINT64_MAX, 0, kNow));  // zero days: nothing bought
}

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the process id keeps test processes running in parallel apart.
        // remove_all first clears anything an aborted run left behind.
        root_ = fs::temp_directory_path() / ("lintara-autostart-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

std::string ReadAll(const fs::path& p) {
    // Binary mode keeps the bytes unaltered; a missing file reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(AutostartTest, TheRunValueAndTheDesktopEntryComeAndGoTogether) {
    registry::Registry reg(root_ / "registry");
    const fs::path dir = root_ / "config" / "autostart";
    const fs::path program = "/opt/Lintara Client/kwardex";
    EXPECT_FALSE(AutostartPresent(reg));

    ASSERT_TRUE(SetAutostart(reg, true, program, dir));
    EXPECT_TRUE(AutostartPresent(reg));
    // The registry value holds the path unquoted despite its space. The desktop entry below quotes
    // it, because Exec splits its arguments on spaces.
    EXPECT_EQ(reg.GetString(registry::Root::kLocalMachine, kRunKey, kRunValue), "/opt/Lintara Client/kwardex M");
    const std::string entry = ReadAll(dir / "KWardex.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/Lintara Client/kwardex\" M\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);

    ASSERT_TRUE(SetAutostart(reg, false, program, dir));
    EXPECT_FALSE(AutostartPresent(reg));
    // Turning autostart off removes the registry value and the desktop file together.
    EXPECT_FALSE(fs::exists(dir / "KWardex.desktop"));
    // Off twice is harmless.
    EXPECT_TRUE(SetAutostart(reg, false, program, dir));
}

TEST(AutostartEntry, QuotesWhatTheDesktopFormatReserves) {
    // Inside a quoted Exec argument the desktop format needs a backslash before $, " and \, and
    // then the string-value rules double every backslash. So $ ends up as \\$, a backslash as four
    // backslashes, and % is doubled as a field code.
    const std::string entry = AutostartEntry("/home/a$b/50%/x\"y\\z/kwardex");
    EXPECT_NE(entry.find("Exec=\"/home/a\\\\$b/50%%/x\\\\\"y\\\\\\\\z/kwardex\" M\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace lintara::account
