#pragma once

#include <QString>
#include <string>

namespace appserver {

// Password hashes as libsodium writes them (crypto_pwhash_str: Argon2id, its parameters and
// salt inside the string), at libsodium's interactive cost: about 50-100 ms and 64 MiB each.

// False when libsodium cannot start (no entropy source); nothing else here works then.
bool initPasswords();
// The hash string of PASSWORD, or empty when memory for it could not be had.
std::string hashPassword(const QString& password);
// Whether PASSWORD matches HASH. A malformed hash matches nothing.
// Zeroes the characters of TEXT in place, in every copy sharing them, then empties it: a password
// once checked.
void wipe(QString& text);
bool passwordMatches(const QString& password, const std::string& hash);
// Checks PASSWORD against a hash of no one's password, spending what a real check spends, so
// that an unknown login takes as long to refuse as a wrong password.
void spendLikeACheck(const QString& password);
// Makes that hash now (a hash's time), so that the first unknown login is not the slower one.
void prepareDummyHash();

}  // namespace appserver
