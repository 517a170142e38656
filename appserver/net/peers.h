#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <mutex>

namespace appserver {

// What the server keeps per client address (an IPv6 one by its /64), over all I/O threads: the
// connections it holds now, and recent failed sign-ins, which slow the next ones down.
//
// The slowdown keys on the address and the login together: a failed sign-in makes the next
// attempt of that login from that address wait kFirstDelayMs, doubled for each further failure,
// but never more than kMaxDelayMs, whatever came before; a clerk's typos slow that login only.
// Each address also has its own failure rate: a burst of kAddressBurst, then one each
// kAddressRefillMs; an attempt that would wait past kMaxDelayMs for it is refused unchecked.
// An attempt's whole wait, before its check and its refusal held after, stays within
// kMaxDelayMs. Entries are forgotten kForgetMs after their last failure.
class PeerTable {
  public:
    static constexpr int kFirstDelayMs = 250;
    static constexpr int kMaxDelayMs = 4000;
    static constexpr int kAddressBurst = 20;
    static constexpr int kAddressRefillMs = 3000;
    static constexpr qint64 kForgetMs = 15 * 60 * 1000;

    // The key of ADDRESS: an IPv4 address also when it came IPv4-mapped; an IPv6 one's /64
    // ("2001:db8:1:2::/64"), which one host is given whole.
    static QString keyOf(const QHostAddress& address);

    explicit PeerTable(int maxPerAddress) : maxPerAddress_(maxPerAddress) { clock_.start(); }
    void setMaxPerAddress(int max) { maxPerAddress_ = max; }
    int maxPerAddress() const { return maxPerAddress_; }

    // Counts one more connection of KEY; false (nothing counted) when it holds the most already.
    bool admit(const QString& key);
    void release(const QString& key);
    // How long a sign-in of LOGIN from KEY waits before it is checked (at most kMaxDelayMs), a
    // share of the address's failure rate set aside for it; -1 when the address is past its
    // rate: the attempt is refused unchecked.
    int signInWaitMs(const QString& key, const QString& login);
    // The attempt was accepted: its share of the rate is given back, its login's failures
    // forgotten.
    void signedIn(const QString& key, const QString& login);
    // The attempt failed, WAITED milliseconds after it began: how many more its refusal is
    // held, so that its whole wait is the login's delay.
    int failedSignIn(const QString& key, const QString& login, int waited);

  private:
    struct Entry {
        int connections = 0;
        double tokens = kAddressBurst;  // the address's failure rate, may be owed
        qint64 refilled = 0;
        qint64 lastFailure = 0;
    };
    struct LoginEntry {
        int failures = 0;
        qint64 lastFailure = 0;
        qint64 releaseAt = 0;
    };
    Entry& entry(const QString& key, qint64 now);
    void forgetOld(qint64 now);

    std::mutex mutex_;
    int maxPerAddress_;
    QElapsedTimer clock_;
    QHash<QString, Entry> entries_;
    QHash<QString, LoginEntry> logins_;  // keyed on the address's key, '\n', the login
};

}  // namespace appserver
