/*
 * Hashes and verifies passwords with libsodium, and wipes their plain text from memory. Hashing
 * and matching both work on a UTF-8 copy held in a Secret, which zeroes itself on each way out.
 * The dummy hash gives the check for an unknown login something to work on.
 */
#include "password.h"

#include <sodium.h>

#include <mutex>

namespace appserver {

namespace {

// The password's UTF-8 bytes, wiped when they go.
class Secret {
  public:
    explicit Secret(const QString& text) : bytes_(text.toUtf8()) {}
    ~Secret() { sodium_memzero(bytes_.data(), static_cast<size_t>(bytes_.size())); }
    const char* data() const { return bytes_.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(bytes_.size()); }

  private:
    QByteArray bytes_;
};

}  // namespace

void wipe(QString& text) {
    // Text compiled into the program is not written to.
    if (text.isEmpty() || !text.data_ptr().isMutable()) {
        text.clear();
        return;
    }
    // Written through constData() on purpose: data() would detach a shared string, and the zeroes
    // would go to a fresh copy.
    sodium_memzero(const_cast<QChar*>(text.constData()),
                   static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

namespace {

const std::string& dummyHash() {
    static std::once_flag once;
    static std::string hash;
    // Threads that arrive together wait here until one of them has made the hash.
    std::call_once(once, [] {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        char text[2 * sizeof random + 1];
        sodium_bin2hex(text, sizeof text, random, sizeof random);
        hash = hashPassword(QString::fromLatin1(text));
    });
    return hash;
}

}  // namespace

bool initPasswords() {
    return sodium_init() >= 0;
}

std::string hashPassword(const QString& password) {
    const Secret secret(password);
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return {};
    }
    return out;
}

bool passwordMatches(const QString& password, const std::string& hash) {
    // crypto_pwhash_STRBYTES counts the closing zero byte, so a string of that size or more cannot
    // be one of libsodium's hashes.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    const Secret secret(password);
    return crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
}

void prepareDummyHash() {
    dummyHash();
}

void spendLikeACheck(const QString& password) {
    passwordMatches(password, dummyHash());
}

}  // namespace appserver
