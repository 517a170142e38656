#pragma once

#include <QHostAddress>
#include <QString>
#include <string>
#include <string_view>

#include "proxyheader.h"

namespace appserver {

// The start of a connection behind a balancer (--proxy-protocol): its bytes are held until its
// PROXY header is whole, which then says who the client is.
class ProxyIntake {
  public:
    enum class Status { Incomplete, Bad, Read };

    // Takes the connection's next BYTES.
    Status take(std::string_view bytes);
    // Once Read: the client's address and its text for the log ("203.0.113.7:5100",
    // "[2001:db8::1]:5100"), the header's when it forwarded one, else those of the socket FD
    // (the balancer's own connection).
    QHostAddress client(int fd, QString* peer) const;
    // Once Read: what the stream carried after the header, the client's own bytes; given once.
    std::string rest();
    // Once Bad: why, for the log.
    const char* fault() const { return header_.tooLong ? "too long (size)" : "malformed (syntax)"; }

  private:
    std::string held_;
    ProxyHeader header_;
};

// The address of the peer of socket FD, and its text for the log ("127.0.0.1:5100").
QHostAddress peerOf(int fd, QString* peer);

}  // namespace appserver
