#pragma once
// The password form: the only form in which a password reaches the service, and the form
// user.cfg stores unless the plain password must be kept (an account the service created
// sends one, and the account page shows it).

#include <optional>
#include <string>
#include <string_view>

#include "client/core/account/KIniFile.h"

namespace lintara::account {

// MD5 of the password's bytes up to its first zero byte; digest bytes 1 to 14 as 28
// upper-case hexadecimal digits.
std::string PasswordForm(std::string_view password);

// A password as the login session holds it.
struct AccountPassword {
    std::string form;                  // always set
    std::optional<std::string> plain;  // known only for an account the service created
};

// Writes "pass" and "encrypt": the plain password with "0" when it is known, else the form
// with "1". Does not save.
void WriteAccountPassword(KIniFile& account, const AccountPassword& password);

// Reads "pass" for an automatic login. "encrypt" absent counts as "0": the form is computed
// and the plain password kept; otherwise "pass" is the form (cut to 32 characters). None
// when "pass" is absent or empty.
std::optional<AccountPassword> ReadAccountPassword(const KIniFile& account);

}  // namespace lintara::account
