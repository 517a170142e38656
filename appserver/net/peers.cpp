#include "peers.h"

#include <algorithm>

namespace appserver {

namespace {
// Past this many addresses, the forgotten ones are swept out.
constexpr qsizetype kSweepAt = 4096;
}  // namespace

QString PeerTable::keyOf(const QHostAddress& address) {
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(v4).toString() : address.toString();
}

bool PeerTable::admit(const QString& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    if (entry.connections >= maxPerAddress_) return false;
    ++entry.connections;
    return true;
}

void PeerTable::release(const QString& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    if (it->connections > 0) --it->connections;
    if (it->connections == 0 && it->failures == 0) entries_.erase(it);
}

int PeerTable::failedSignIn(const QString& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = clock_.elapsed();
    if (entries_.size() > kSweepAt) forgetOld(now);
    Entry& entry = entries_[key];
    if (entry.failures > 0 && now - entry.lastFailure > kForgetMs) entry.failures = 0;
    ++entry.failures;
    entry.lastFailure = now;
    const int doublings = std::min(entry.failures - 1, 16);
    const qint64 delay = std::min<qint64>(qint64{kFirstDelayMs} << doublings, kMaxDelayMs);
    entry.releaseAt = std::max(entry.releaseAt, now) + delay;
    return static_cast<int>(entry.releaseAt - now);
}

int PeerTable::signInWaitMs(const QString& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.constFind(key);
    if (it == entries_.cend()) return 0;
    return static_cast<int>(std::max<qint64>(0, it->releaseAt - clock_.elapsed()));
}

void PeerTable::forgetOld(qint64 now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->connections == 0 && now - it->lastFailure > kForgetMs) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace appserver
