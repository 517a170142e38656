/*
 * Keeps, behind one mutex, each address's open connections and sign-in tokens, and each login's
 * failures. A connection is counted by admit and given up by release. A sign-in takes its token in
 * signInWaitMs, then ends in signedIn, which gives the token back, or in failedSignIn, which
 * leaves it spent and sets the login's next delay. The private helpers lock nothing: their caller
 * already holds the mutex.
 */
#include "peers.h"

#include <algorithm>

namespace appserver {

namespace {
// Past this many entries, the forgotten ones are swept out.
constexpr qsizetype kSweepAt = 4096;

QString loginKey(const QString& key, const QString& login) {
    return key + u'\n' + login;
}
}  // namespace

QString PeerTable::keyOf(const QHostAddress& address) {
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    if (ipv4) return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Only the first 64 bits stay: 2001:db8:1:2:a:b:c:d becomes 2001:db8:1:2::, so a host changing
    // addresses within its /64 keeps one entry.
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// The reference holds only until entries_ is next changed, so a sweep has to come before this
// call, not after.
PeerTable::Entry& PeerTable::entry(const QString& key, qint64 now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        it = entries_.insert(key, Entry{});
        it->refilled = now;
    }
    // Refilled on use, in fractions: 1500 ms since the last call add half a token.
    it->tokens = std::min<double>(
        kAddressBurst, it->tokens + static_cast<double>(now - it->refilled) / kAddressRefillMs);
    it->refilled = now;
    return *it;
}

bool PeerTable::admit(const QString& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = entry(key, clock_.elapsed());
    if (e.connections >= maxPerAddress_) return false;
    ++e.connections;
    return true;
}

void PeerTable::release(const QString& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    if (it->connections > 0) --it->connections;
    // After a failure the entry outlives its last connection, so reconnecting does not bring back
    // a full burst.
    if (it->connections == 0 && it->lastFailure == 0) entries_.erase(it);
}

int PeerTable::signInWaitMs(const QString& key, const QString& login) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = clock_.elapsed();
    if (entries_.size() > kSweepAt || logins_.size() > kSweepAt) forgetOld(now);
    Entry& e = entry(key, now);
    // With 0 tokens, 1 is owed and the wait is 3000 ms; taking it leaves -1, so an attempt right
    // behind owes 2, would wait 6000 ms and is refused without adding to the debt.
    const double owed = 1 - e.tokens;
    const qint64 rateWait = owed > 0 ? static_cast<qint64>(owed * kAddressRefillMs) : 0;
    if (rateWait > kMaxDelayMs) return -1;
    e.tokens -= 1;
    qint64 loginWait = 0;
    if (const auto it = logins_.constFind(loginKey(key, login)); it != logins_.cend())
        loginWait = std::max<qint64>(0, it->releaseAt - now);
    return static_cast<int>(std::min<qint64>(kMaxDelayMs, std::max(rateWait, loginWait)));
}

void PeerTable::signedIn(const QString& key, const QString& login) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = entry(key, clock_.elapsed());
    e.tokens = std::min<double>(kAddressBurst, e.tokens + 1);
    logins_.remove(loginKey(key, login));
}

int PeerTable::failedSignIn(const QString& key, const QString& login, int waited) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = clock_.elapsed();
    entry(key, now).lastFailure = now;
    LoginEntry& l = logins_[loginKey(key, login)];
    if (l.failures > 0 && now - l.lastFailure > kForgetMs) l.failures = 0;
    ++l.failures;
    l.lastFailure = now;
    const int doublings = std::min(l.failures - 1, 16);
    // Successive failures give 250, 500, 1000, 2000, then 4000 ms for good; the bound of 16 on the
    // shift keeps it from overflowing.
    const qint64 delay = std::min<qint64>(qint64{kFirstDelayMs} << doublings, kMaxDelayMs);
    // No sum of earlier delays: the next attempt waits this one's delay from now, no more.
    l.releaseAt = now + delay;
    return static_cast<int>(std::max<qint64>(0, delay - waited));
}

void PeerTable::forgetOld(qint64 now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->connections == 0 && now - it->lastFailure > kForgetMs) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = logins_.begin(); it != logins_.end();) {
        it = now - it->lastFailure > kForgetMs ? logins_.erase(it) : std::next(it);
    }
}

}  // namespace appserver
