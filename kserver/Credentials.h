#pragma once
// Secrets of the service: the password form is never stored, only a salted SHA-256 of it;
// generated passwords, login tokens (the "check") and push session ids come from the
// system's random source.

#include <optional>
#include <string>
#include <string_view>

namespace lintara::kserver {

struct StoredPassword {
    std::string salt;  // raw bytes
    std::string hash;  // raw SHA-256 of salt + password form
};

// The client's password form of a plain password: 28 upper-case hexadecimal digits of bytes
// 1 to 14 of its MD5 digest. The service needs it only for passwords it generates.
std::string PasswordForm(std::string_view plainPassword);

std::optional<StoredPassword> HashPasswordForm(std::string_view form);
bool VerifyPasswordForm(const StoredPassword& stored, std::string_view form);

// Random text from the given alphabet; empty when the random source fails.
std::string RandomText(size_t length, std::string_view alphabet);
std::string RandomAlnum(size_t length);
std::string RandomDigits(size_t length);

// Constant-time comparison for tokens.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace lintara::kserver
