#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <mutex>

namespace appserver {

// What the server keeps per client address, over all I/O threads: the connections it holds
// now, and its recent failed sign-ins, which slow its next ones down.
class PeerTable {
  public:
    // A failed sign-in's reply is held kFirstDelayMs, doubled for each further failure from the
    // same address, up to kMaxDelayMs; the address's held replies leave one after another, each
    // its delay after the one before. An address is forgotten kForgetMs after its last failure.
    static constexpr int kFirstDelayMs = 250;
    static constexpr int kMaxDelayMs = 4000;
    static constexpr qint64 kForgetMs = 15 * 60 * 1000;

    // The key of ADDRESS: an IPv4 address also when it came IPv4-mapped.
    static QString keyOf(const QHostAddress& address);

    explicit PeerTable(int maxPerAddress) : maxPerAddress_(maxPerAddress) { clock_.start(); }
    void setMaxPerAddress(int max) { maxPerAddress_ = max; }
    int maxPerAddress() const { return maxPerAddress_; }

    // Counts one more connection of KEY; false (nothing counted) when it holds the most already.
    bool admit(const QString& key);
    void release(const QString& key);
    // A failed sign-in from KEY: how many milliseconds from now its reply leaves.
    int failedSignIn(const QString& key);
    // How long a sign-in from KEY waits before it is checked: until the address's last held
    // refusal has left, so that one address cannot keep the checking threads busy.
    int signInWaitMs(const QString& key);

  private:
    struct Entry {
        int connections = 0;
        int failures = 0;
        qint64 lastFailure = 0;
        qint64 releaseAt = 0;
    };
    void forgetOld(qint64 now);

    std::mutex mutex_;
    int maxPerAddress_;
    QElapsedTimer clock_;
    QHash<QString, Entry> entries_;
};

}  // namespace appserver
