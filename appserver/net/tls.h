#pragma once

// TLS for the server's clients with OpenSSL, driven entirely through memory: the I/O thread hands
// the encrypted bytes recv gave it to a TlsSession and sends what the session gives back. Nothing
// here touches a socket, a thread or a clock, so a session never blocks and a slow handshake holds
// up nobody.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace appserver {

// The server's certificate and private key, shared by every session on every thread.
class TlsContext {
  public:
    // Loads CERTFILE (PEM: the server's certificate, then any intermediate ones) and KEYFILE
    // (PEM, not protected by a password). On failure returns null and sets *error to a
    // message for the operator, in Portuguese, naming the file.
    static std::unique_ptr<TlsContext> load(const std::string& certFile, const std::string& keyFile,
                                            std::string* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

  private:
    friend class TlsSession;
    explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
    SSL_CTX* ctx_;
};

// One client's side of the link, as the server. Encrypted bytes go in through receive(), the
// plain bytes they carry come out; plain bytes go in through send(), records come out. Every
// call appends what must go to the socket to OUT, which the caller writes in order.
class TlsSession {
  public:
    explicit TlsSession(const TlsContext& context);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Takes bytes read from the socket: handshake messages are answered into OUT, application
    // data is appended to PLAIN. False once the session has failed (failure() says why): the
    // caller then closes the socket, and sends nothing more.
    bool receive(std::string_view encrypted, std::string& plain, std::string& out);
    // Encrypts DATA into OUT. Data sent before the handshake is done is held and goes out as
    // soon as it is.
    bool send(std::string_view data, std::string& out);
    bool established() const { return established_; }
    // Plain bytes wait for the handshake to end.
    bool holding() const { return !held_.empty(); }
    bool failed() const { return !failure_.empty(); }
    // Why the session failed, as OpenSSL tells it (for the log).
    const std::string& failure() const { return failure_; }

  private:
    bool fail(int result);
    void drain(std::string& out);
    bool flushHeld(std::string& out);

    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // encrypted bytes received, read by OpenSSL
    BIO* out_ = nullptr;  // encrypted bytes OpenSSL wrote, to send
    std::string held_;    // plain bytes sent before the handshake ended
    bool established_ = false;
    bool peerClosed_ = false;
    std::string failure_;
};

}  // namespace appserver
