#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "tls.h"

namespace appserver {

// One client's TLS as its connection uses it (--tls-cert): the records read from its socket
// become the plain bytes of its lines, and each reply the records to send. A client that breaks
// TLS, or never speaks it, is to hear nothing more: not even an alert, which a plain-text client
// would read as data.
class TlsLink {
  public:
    // Where the records to put on the socket go; false when the socket is gone, which ends the
    // sending.
    using Put = std::function<bool(std::string_view records)>;

    explicit TlsLink(const TlsContext& context) : session_(context) {}

    // Records read from the socket: the plain bytes they carry are appended to PLAIN, what they
    // call for (the handshake's answers) goes to PUT. False when TLS failed.
    bool receive(std::string_view records, std::string& plain, const Put& put);
    // Plain bytes to send, encrypted in pieces of kPiece, so that a large reply is never held
    // encrypted whole besides the socket's copy. False when TLS failed.
    bool send(std::string_view plain, const Put& put);
    // Plain bytes wait for the handshake: the connection's end waits for them.
    bool holding() const { return session_.holding(); }
    // For the log, once it failed: "TLS handshake failed" or "TLS error", and OpenSSL's reason.
    QString failedStep() const;
    QString reason() const { return QString::fromStdString(session_.failure()); }

    static constexpr std::size_t kPiece = 1024 * 1024;

  private:
    TlsSession session_;
    std::string records_;
};

}  // namespace appserver
