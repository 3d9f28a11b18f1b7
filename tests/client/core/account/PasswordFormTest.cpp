#include "client/core/account/PasswordForm.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {

TEST(PasswordForm, IsDigestBytesOneToFourteenInUpperHex) {
    struct Case {
        std::string password;
        std::string form;
    };
    const Case cases[] = {
        // MD5("") = d41d8cd98f00b204e9800998ecf8427e; first and last byte left out.
        {"", "1D8CD98F00B204E9800998ECF842"},
        // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72
        {"abc", "0150983CD24FB0D6963F7D28E17F"},
        // The text ends at its terminator.
        {std::string("abc\0def", 7), "0150983CD24FB0D6963F7D28E17F"},
    };
    for (const Case& c : cases) EXPECT_EQ(PasswordForm(c.password), c.form);
    for (const char* any : {"secret", "密码", "a much longer password than usual, 12345"}) {
        const std::string form = PasswordForm(any);
        EXPECT_EQ(form.size(), 28u);
        EXPECT_EQ(form.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
}

TEST(AccountPassword, StoredFormRoundTrips) {
    testing::TempFolder home;
    const std::string form = PasswordForm("pw");

    KIniFile plain;
    WriteAccountPassword(plain, {form, std::string("pw")});
    EXPECT_EQ(plain.Text(), "[UserInfo]\r\npass=pw\r\nencrypt=0\r\n");
    auto read = ReadAccountPassword(plain);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->form, form);
    EXPECT_EQ(read->plain, "pw");

    KIniFile hashed;
    WriteAccountPassword(hashed, {form, std::nullopt});
    EXPECT_EQ(hashed.Text(), "[UserInfo]\r\npass=" + form + "\r\nencrypt=1\r\n");
    read = ReadAccountPassword(hashed);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->form, form);
    EXPECT_EQ(read->plain, std::nullopt);
}

TEST(AccountPassword, ReadsWhatOlderFilesHold) {
    testing::TempFolder home;
    struct Case {
        std::string file;
        std::optional<std::string> form;
        std::optional<std::string> plain;
    };
    const std::string longForm(40, 'A');
    const Case cases[] = {
        {"[UserInfo]\r\npass=pw\r\n", PasswordForm("pw"), "pw"},  // no "encrypt": plain
        {"[UserInfo]\r\npass=pw\r\nencrypt=\r\n", PasswordForm("pw"), "pw"},
        {"[UserInfo]\r\npass=" + longForm + "\r\nencrypt=1\r\n", std::string(32, 'A'), {}},
        {"[UserInfo]\r\nencrypt=1\r\n", {}, {}},
        {"[UserInfo]\r\npass=\r\nencrypt=0\r\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing::WriteFile("user.cfg", c.file);
        KIniFile ini;
        ASSERT_TRUE(ini.Load("user.cfg"));
        auto read = ReadAccountPassword(ini);
        EXPECT_EQ(read.has_value(), c.form.has_value());
        if (read && c.form) {
            EXPECT_EQ(read->form, *c.form);
            EXPECT_EQ(read->plain, c.plain);
        }
    }
}

}  // namespace
}  // namespace lintara::account
