#pragma once

#include <QString>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "peers.h"

namespace appserver {

struct ClientLimits;

// Why a client is not served: the log's words and the client's own.
struct Refusal {
    QString why;      // for the log
    QString message;  // for the client, in Portuguese
};

// The clients that have not signed in yet, over all I/O threads, the oldest first: when their
// share of the places is full, the oldest is pushed out to make room for a new one.
class SlotLedger {
  public:
    std::mutex mutex;
    // Each not yet signed in: its address (PeerTable's key), and how to push it out (posted
    // to its own thread).
    struct Waiting {
        QString address;
        std::function<void()> pushOut;
    };
    std::map<quint64, Waiting> waiting;  // by the order they came in
    quint64 next = 1;
};

// The places among the clients served, over all I/O threads: at most ClientLimits::maxClients
// in all, and ClientLimits::maxPerAddress from one address. While sign-in is required, clients
// not signed in hold at most kUnsignedShare of the places (unsignedPlaces); past it, or with
// every place taken, a new client pushes out the oldest of them instead of being refused, so
// that silent sockets cannot keep a desk from coming in and signing in.
class Admission {
  public:
    static constexpr int kUnsignedSharePercent = 75;
    static int unsignedPlaces(int maxClients) {
        return std::max(1, maxClients * kUnsignedSharePercent / 100);
    }

    // A served client's places, given back when it goes (release, or its end).
    class Place {
      public:
        Place() = default;
        ~Place() { release(); }
        Place(Place&& other) noexcept { *this = std::move(other); }
        Place& operator=(Place&& other) noexcept;

        bool held() const { return admission_ != nullptr; }
        // The address it is counted for (PeerTable's key); empty when none.
        const QString& address() const { return address_; }
        void release();

      private:
        friend class Admission;
        Admission* admission_ = nullptr;
        QString address_;      // empty while it is not counted for an address
        quint64 waiting_ = 0;  // its entry in the ledger while not signed in; 0: none
        bool counted_ = true;  // false once known pushed out: its place went to another
    };

    Admission(const ClientLimits& limits, std::atomic<int>& served, PeerTable& peers,
              SlotLedger& ledger)
        : limits_(limits), served_(served), peers_(peers), ledger_(ledger) {}

    // Takes a place for a new client from ADDRESS (PeerTable::keyOf) into PLACE, counted for its
    // address first, so that a flood from one address cannot fill the places of every other;
    // an empty ADDRESS counts it in all only (behind a balancer, until its header names the
    // client). PUSHOUT closes it, should a newer client need its place before it signs in.
    // False, with REFUSAL filled and nothing taken, over a limit.
    bool enter(const QString& address, Place* place, Refusal* refusal,
               std::function<void()> pushOut);
    // Counts PLACE, already held, for ADDRESS too: the client its balancer's header named.
    bool enterAddress(const QString& address, Place* place, Refusal* refusal);
    // PLACE's client signed in: it is never pushed out.
    void signedIn(Place* place);

  private:
    Refusal perAddressRefusal(const QString& address) const;

    const ClientLimits& limits_;
    std::atomic<int>& served_;
    PeerTable& peers_;
    SlotLedger& ledger_;
};

}  // namespace appserver
