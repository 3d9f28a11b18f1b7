/*
 * Turns a client password into its stored form and checks it. PasswordForm reduces the plain
 * password to a hex string cut from its MD5, and that form, not the plain text, is what
 * HashPasswordForm hashes into a libsodium crypto_pwhash string and what VerifyPasswordForm
 * checks. Verification accepts either that string or an older salted SHA-256 record, and
 * NeedsRehash flags the older kind so a caller can re-store it after a successful check.
 */
#include "kserver/Credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <array>

namespace lintara::kserver {
namespace {

constexpr size_t kSaltBytes = 16;

bool Digest(const EVP_MD* md, std::string_view a, std::string_view b, std::string& out) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> buf{};
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
              EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 && EVP_DigestFinal_ex(ctx, buf.data(), &n) == 1;
    EVP_MD_CTX_free(ctx);
    // On failure `out` is left unchanged.
    if (ok) out.assign(reinterpret_cast<const char*>(buf.data()), n);
    return ok;
}

// libsodium's one-time set-up; safe from any thread and any number of times.
bool SodiumReady() {
    // A failed sodium_init is remembered, so every later call also reports false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::string PasswordForm(std::string_view plainPassword) {
    std::string md5;
    // Bytes 0 and 15 of the 16-byte MD5 are dropped, so the form is 14 bytes as 28 uppercase hex
    // characters.
    if (!Digest(EVP_md5(), plainPassword, {}, md5) || md5.size() != 16) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string form;
    for (size_t i = 1; i <= 14; ++i) {
        auto byte = static_cast<unsigned char>(md5[i]);
        form += kHex[byte >> 4];
        form += kHex[byte & 15];
    }
    return form;
}

PasswordCost PasswordCost::Interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::Minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::optional<StoredPassword> HashPasswordForm(std::string_view form, const PasswordCost& cost) {
    if (!SodiumReady()) return std::nullopt;
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(encoded, form.data(), form.size(), cost.opsLimit, cost.memLimit) != 0) return std::nullopt;
    StoredPassword stored;
    stored.argon = encoded;
    return stored;
}

bool VerifyPasswordForm(const StoredPassword& stored, std::string_view form) {
    if (!stored.argon.empty())
        return SodiumReady() && crypto_pwhash_str_verify(stored.argon.c_str(), form.data(), form.size()) == 0;
    // Older records need a salt of exactly 16 bytes, with the SHA-256 taken over salt then form.
    if (stored.salt.size() != kSaltBytes || stored.hash.empty()) return false;
    std::string hash;
    if (!Digest(EVP_sha256(), stored.salt, form, hash)) return false;
    return SameSecret(hash, stored.hash);
}

bool NeedsRehash(const StoredPassword& stored, const PasswordCost& cost) {
    // A record without an Argon string always counts as needing a rehash.
    if (stored.argon.empty()) return true;
    return SodiumReady() && crypto_pwhash_str_needs_rehash(stored.argon.c_str(), cost.opsLimit, cost.memLimit) != 0;
}

std::string RandomText(size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    while (out.size() < length) {
        std::array<unsigned char, 32> bytes{};
        // A failed random read returns an empty string, never a partial one.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
        for (unsigned char b : bytes)
            if (b < limit && out.size() < length) out += alphabet[b % alphabet.size()];
    }
    return out;
}

std::string RandomAlnum(size_t length) {
    // This 56-character alphabet leaves out l, o, I, O, 0 and 1, and its limit is 224.
    return RandomText(length, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

std::string RandomDigits(size_t length) { return RandomText(length, "0123456789"); }

bool SameSecret(std::string_view a, std::string_view b) {
    // Lengths are compared openly, but contents in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lintara::kserver
