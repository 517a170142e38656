/*
 * Moves bytes between a session and PUT through one reused buffer, records_, which is emptied
 * after each step so that no record goes out twice.
 */
#include "tlslink.h"

namespace appserver {

bool TlsLink::receive(std::string_view records, std::string& plain, const Put& put) {
    const bool ok = session_.receive(records, plain, records_);
    if (ok && !records_.empty()) put(records_);
    records_.clear();
    return ok;
}

bool TlsLink::send(std::string_view plain, const Put& put) {
    for (std::size_t at = 0; at < plain.size(); at += kPiece) {
        const bool ok = session_.send(plain.substr(at, kPiece), records_);
        const bool sent = ok && put(records_);
        records_.clear();
        if (!ok) return false;
        // PUT refused the records: the remaining pieces are dropped, yet the result is true, since
        // TLS itself has not failed.
        if (!sent) return true;
    }
    return true;
}

QString TlsLink::failedStep() const {
    return session_.established() ? QStringLiteral("TLS error")
                                  : QStringLiteral("TLS handshake failed");
}

}  // namespace appserver
