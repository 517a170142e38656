/*
 * Collects a connection's first bytes until readProxyHeader settles them, then offers the client's
 * address and the bytes behind the header. The calls go in order: take until it returns Read, then
 * client and rest. The parsed header outlives the held bytes, so client still works after rest.
 */
#include "proxyintake.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace appserver {

QHostAddress peerOf(int fd, QString* peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
    const QHostAddress from(reinterpret_cast<const sockaddr*>(&storage));
    const quint16 port = ntohs(storage.ss_family == AF_INET6
                                   ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                                   : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    if (peer) *peer = QStringLiteral("%1:%2").arg(from.toString()).arg(port);
    return from;
}

ProxyIntake::Status ProxyIntake::take(std::string_view bytes) {
    held_.append(bytes);
    // Parsed afresh from the first byte each time, so a header may arrive in pieces of any size.
    // While the answer is Incomplete, held_ stays below kMaxProxyHeader.
    header_ = readProxyHeader(held_);
    switch (header_.status) {
        case ProxyHeader::Status::Incomplete:
            return Status::Incomplete;
        case ProxyHeader::Status::Bad:
            return Status::Bad;
        case ProxyHeader::Status::Complete:
            break;
    }
    return Status::Read;
}

QHostAddress ProxyIntake::client(int fd, QString* peer) const {
    if (!header_.forwarded) return peerOf(fd, nullptr);
    const QHostAddress from(QString::fromStdString(header_.address));
    const QString where = from.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2")
                              : QStringLiteral("%1:%2");
    *peer = where.arg(from.toString()).arg(header_.port);
    return from;
}

std::string ProxyIntake::rest() {
    std::string rest = held_.substr(header_.length);
    // Swapping with an empty string gives up the buffer, where clear() would usually keep its
    // capacity.
    std::string().swap(held_);
    return rest;
}

}  // namespace appserver
