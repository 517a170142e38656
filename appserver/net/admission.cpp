/*
 * Counts the clients served, in all and per address, and settles who keeps a place when they run
 * out. enter takes a place and, while sign-in is required, lists it in the ledger; signedIn takes
 * it off that list, and Place::release gives the counts back. Until it signs in, a client can lose
 * its place to a newer one, which shows only as its number missing from the ledger. The ledger's
 * mutex therefore covers each check together with the counts it changes.
 */
#include "admission.h"

#include "workers.h"

namespace appserver {

void Admission::Place::release() {
    if (!admission_) return;
    {
        const std::lock_guard<std::mutex> lock(admission_->ledger_.mutex);
        bool counted = counted_;
        // Gone from the ledger while waiting: pushed out, its place already given to another.
        if (waiting_ != 0 && admission_->ledger_.waiting.erase(waiting_) == 0) counted = false;
        if (counted) {
            admission_->served_.fetch_sub(1, std::memory_order_relaxed);
            if (!address_.isEmpty()) admission_->peers_.release(address_);
        }
    }
    // Back to the empty state, so that a second release, or the destructor after one, gives
    // nothing back twice.
    admission_ = nullptr;
    address_.clear();
    waiting_ = 0;
    counted_ = true;
}

Admission::Place& Admission::Place::operator=(Place&& other) noexcept {
    if (this == &other) return *this;
    // The place held so far is given back first; the ledger number then moves along unchanged, so
    // the entry still matches its new holder.
    release();
    admission_ = std::exchange(other.admission_, nullptr);
    address_ = std::move(other.address_);
    other.address_.clear();
    waiting_ = std::exchange(other.waiting_, 0);
    counted_ = std::exchange(other.counted_, true);
    return *this;
}

Refusal Admission::perAddressRefusal(const QString& address) const {
    return {QStringLiteral("too many clients from %1 (limit %2)")
                .arg(address)
                .arg(limits_.maxPerAddress),
            QStringLiteral("O servidor de aplicação já atende o máximo de %1 conexões deste "
                           "endereço; feche outras conexões ou tente novamente em instantes.")
                .arg(limits_.maxPerAddress)};
}

bool Admission::enter(const QString& address, Place* place, Refusal* refusal,
                      std::function<void()> pushOut) {
    const std::lock_guard<std::mutex> lock(ledger_.mutex);
    if (!address.isEmpty() && !peers_.admit(address)) {
        *refusal = perAddressRefusal(address);
        return false;
    }
    // Full in either sense: with maxClients 100 and sign-in required, a 75th waiting client makes
    // it true even while places are free.
    const auto full = [&] {
        return served_.load(std::memory_order_relaxed) >= limits_.maxClients ||
               (limits_.signInRequired &&
                static_cast<int>(ledger_.waiting.size()) >= unsignedPlaces(limits_.maxClients));
    };
    // The oldest client not signed in gives its place (counted for it no more) to the new one.
    if (full() && !ledger_.waiting.empty()) {
        const auto oldest = ledger_.waiting.begin();
        served_.fetch_sub(1, std::memory_order_relaxed);
        if (!oldest->second.address.isEmpty()) peers_.release(oldest->second.address);
        // Runs with the ledger's mutex held, so it must not call back into Admission; it may only
        // hand the closing on.
        oldest->second.pushOut();
        ledger_.waiting.erase(oldest);
    }
    // Still full when nobody was waiting to be pushed out; the address count taken above is
    // undone.
    if (served_.load(std::memory_order_relaxed) >= limits_.maxClients) {
        if (!address.isEmpty()) peers_.release(address);
        *refusal = {QStringLiteral("too many clients (limit %1)").arg(limits_.maxClients),
                    QStringLiteral("O servidor de aplicação já atende o máximo de %1 "
                                   "conexões; tente novamente em instantes.")
                        .arg(limits_.maxClients)};
        return false;
    }
    served_.fetch_add(1, std::memory_order_relaxed);
    place->admission_ = this;
    place->address_ = address;
    place->counted_ = true;
    place->waiting_ = 0;
    if (limits_.signInRequired) {
        // Numbers start at 1, leaving 0 for "none", and only grow, so the map's first entry is the
        // oldest.
        place->waiting_ = ledger_.next++;
        ledger_.waiting.emplace(place->waiting_, SlotLedger::Waiting{address, std::move(pushOut)});
    }
    return true;
}

bool Admission::enterAddress(const QString& address, Place* place, Refusal* refusal) {
    const std::lock_guard<std::mutex> lock(ledger_.mutex);
    // Pushed out already: it goes anyway.
    if (!place->counted_ || (place->waiting_ != 0 && !ledger_.waiting.count(place->waiting_)))
        return true;
    if (!peers_.admit(address)) {
        *refusal = perAddressRefusal(address);
        return false;
    }
    place->address_ = address;
    // The entry needs the address too: a push-out releases the one stored there, not the one in
    // the place.
    if (const auto it = ledger_.waiting.find(place->waiting_); it != ledger_.waiting.end())
        it->second.address = address;
    return true;
}

void Admission::signedIn(Place* place) {
    if (!place->admission_ || place->waiting_ == 0) return;
    const std::lock_guard<std::mutex> lock(ledger_.mutex);
    // Remembered here because waiting_ is cleared next, and release could no longer tell from the
    // ledger.
    if (ledger_.waiting.erase(place->waiting_) == 0) place->counted_ = false;  // pushed out
    place->waiting_ = 0;
}

}  // namespace appserver
