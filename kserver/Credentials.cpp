#include "kserver/Credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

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
    if (ok) out.assign(reinterpret_cast<const char*>(buf.data()), n);
    return ok;
}

}  // namespace

std::string PasswordForm(std::string_view plainPassword) {
    std::string md5;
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

std::optional<StoredPassword> HashPasswordForm(std::string_view form) {
    StoredPassword stored;
    stored.salt.resize(kSaltBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(stored.salt.data()), kSaltBytes) != 1) return std::nullopt;
    if (!Digest(EVP_sha256(), stored.salt, form, stored.hash)) return std::nullopt;
    return stored;
}

bool VerifyPasswordForm(const StoredPassword& stored, std::string_view form) {
    std::string hash;
    if (!Digest(EVP_sha256(), stored.salt, form, hash)) return false;
    return SameSecret(hash, stored.hash);
}

std::string RandomText(size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    while (out.size() < length) {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
        for (unsigned char b : bytes)
            if (b < limit && out.size() < length) out += alphabet[b % alphabet.size()];
    }
    return out;
}

std::string RandomAlnum(size_t length) {
    return RandomText(length, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

std::string RandomDigits(size_t length) { return RandomText(length, "0123456789"); }

bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lintara::kserver
