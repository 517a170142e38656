#include "admission.h"

#include "workers.h"

namespace appserver {

void Admission::Place::release() {
    if (!admission_) return;
    admission_->served_.fetch_sub(1, std::memory_order_relaxed);
    if (!address_.isEmpty()) admission_->peers_.release(address_);
    admission_ = nullptr;
    address_.clear();
}

Admission::Place& Admission::Place::operator=(Place&& other) noexcept {
    if (this == &other) return *this;
    release();
    admission_ = std::exchange(other.admission_, nullptr);
    address_ = std::move(other.address_);
    other.address_.clear();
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

bool Admission::enter(const QString& address, Place* place, Refusal* refusal) {
    if (!address.isEmpty() && !peers_.admit(address)) {
        *refusal = perAddressRefusal(address);
        return false;
    }
    if (served_.fetch_add(1, std::memory_order_relaxed) >= limits_.maxClients) {
        served_.fetch_sub(1, std::memory_order_relaxed);
        if (!address.isEmpty()) peers_.release(address);
        *refusal = {QStringLiteral("too many clients (limit %1)").arg(limits_.maxClients),
                    QStringLiteral("O servidor de aplicação já atende o máximo de %1 "
                                   "conexões; tente novamente em instantes.")
                        .arg(limits_.maxClients)};
        return false;
    }
    place->release();
    place->admission_ = this;
    place->address_ = address;
    return true;
}

bool Admission::enterAddress(const QString& address, Place* place, Refusal* refusal) {
    if (!peers_.admit(address)) {
        *refusal = perAddressRefusal(address);
        return false;
    }
    place->address_ = address;
    return true;
}

}  // namespace appserver
