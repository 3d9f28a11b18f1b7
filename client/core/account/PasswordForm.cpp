/*
 * Derives the password form and writes or reads the account's password in user.cfg; the "encrypt"
 * key decides whether "pass" holds the plain password or the form.
 */
#include "client/core/account/PasswordForm.h"

#include <openssl/evp.h>

#include <algorithm>

#include "client/core/account/ConfigKeys.h"

namespace lintara::account {

std::string PasswordForm(std::string_view password) {
    // The text ends at its terminator, as the service computes it.
    password = password.substr(0, password.find('\0'));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // If the digest fails, the result is an empty string; otherwise it is always 28 characters.
    if (EVP_Digest(password.data(), password.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
        size != 16)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string form;
    form.reserve(28);
    // Digest bytes 0 and 15 are dropped. Each kept byte becomes two digits, high nibble first, so
    // 0x3A gives "3A".
    for (unsigned i = 1; i <= 14; ++i) {
        form += kHex[digest[i] >> 4];
        form += kHex[digest[i] & 0x0F];
    }
    return form;
}

void WriteAccountPassword(KIniFile& account, const AccountPassword& password) {
    if (password.plain) {
        account.SetValue(kAccountSection, kKeyPass, *password.plain);
        account.SetValue(kAccountSection, kKeyEncrypt, "0");
    } else {
        account.SetValue(kAccountSection, kKeyPass, password.form);
        account.SetValue(kAccountSection, kKeyEncrypt, "1");
    }
}

std::optional<AccountPassword> ReadAccountPassword(const KIniFile& account) {
    auto pass = account.GetSetValue(kAccountSection, kKeyPass);
    if (!pass) return std::nullopt;
    auto encrypt = account.GetSetValue(kAccountSection, kKeyEncrypt);
    // "encrypt" absent or "0" means "pass" holds the plain text, so the form is computed from it.
    // Any other value, not only "1", means "pass" already holds the form.
    if (!encrypt || *encrypt == "0") return AccountPassword{PasswordForm(*pass), *pass};
    // A form longer than kMaxStoredPasswordForm is cut; a shorter one is kept as it is.
    pass->resize(std::min(pass->size(), static_cast<size_t>(kMaxStoredPasswordForm)));
    return AccountPassword{*pass, std::nullopt};
}

}  // namespace lintara::account
