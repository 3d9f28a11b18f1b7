#pragma once
// Secrets of the service: the password form is never stored, only a memory-hard hash of it
// (Argon2id through libsodium, its parameters and salt inside the encoded string); accounts
// stored before that keep a salted SHA-256 until their next successful login replaces it.
// Generated passwords, login tokens (the "check") and push session ids come from the system's
// random source.

#include <optional>
#include <string>
#include <string_view>

namespace lintara::kserver {

struct StoredPassword {
    std::string argon;  // crypto_pwhash_str's encoded Argon2id hash; empty in an older row
    std::string salt;   // older rows: raw bytes
    std::string hash;   // older rows: raw SHA-256 of salt + password form
    bool operator==(const StoredPassword&) const = default;
};

// What one Argon2id hash costs: passes over memory and the memory itself. The service uses
// libsodium's interactive limits; tests use its minimum so that a hundred logins take no time.
struct PasswordCost {
    unsigned long long opsLimit;
    size_t memLimit;
    static PasswordCost Interactive();
    static PasswordCost Minimum();
};

// The client's password form of a plain password: 28 upper-case hexadecimal digits of bytes
// 1 to 14 of its MD5 digest. The service needs it only for passwords it generates.
std::string PasswordForm(std::string_view plainPassword);

std::optional<StoredPassword> HashPasswordForm(std::string_view form, const PasswordCost& cost);
bool VerifyPasswordForm(const StoredPassword& stored, std::string_view form);
// A row whose hash is the older kind, or Argon2id at other limits than `cost`: hashed again at
// its next successful login.
bool NeedsRehash(const StoredPassword& stored, const PasswordCost& cost);

// Random text from the given alphabet; empty when the random source fails.
std::string RandomText(size_t length, std::string_view alphabet);
std::string RandomAlnum(size_t length);
std::string RandomDigits(size_t length);

// Constant-time comparison for tokens.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace lintara::kserver
