#pragma once

#include <QString>
#include <atomic>
#include <utility>

#include "peers.h"

namespace appserver {

struct ClientLimits;

// Why a client is not served: the log's words and the client's own.
struct Refusal {
    QString why;      // for the log
    QString message;  // for the client, in Portuguese
};

// The places among the clients served, over all I/O threads: at most ClientLimits::maxClients
// in all, and ClientLimits::maxPerAddress from one address.
class Admission {
  public:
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
        QString address_;  // empty while it is not counted for an address
    };

    Admission(const ClientLimits& limits, std::atomic<int>& served, PeerTable& peers)
        : limits_(limits), served_(served), peers_(peers) {}

    // Takes a place for a new client from ADDRESS (PeerTable::keyOf) into PLACE, counted for its
    // address first, so that a flood from one address cannot fill the places of every other;
    // an empty ADDRESS counts it in all only (behind a balancer, until its header names the
    // client). False, with REFUSAL filled and nothing taken, over a limit.
    bool enter(const QString& address, Place* place, Refusal* refusal);
    // Counts PLACE, already held, for ADDRESS too: the client its balancer's header named.
    bool enterAddress(const QString& address, Place* place, Refusal* refusal);

  private:
    Refusal perAddressRefusal(const QString& address) const;

    const ClientLimits& limits_;
    std::atomic<int>& served_;
    PeerTable& peers_;
};

}  // namespace appserver
