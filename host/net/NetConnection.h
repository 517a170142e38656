#pragma once
// The connection to the application server: TSocketConnection (the platform's socket connection)
// and TNetConnection, the one the screen uses. The wire is JSON-RPC 2.0 over TCP, one JSON object
// a line (JsonRpc.h); see host/net/README.md for the semantics. No Qt type appears here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/net/JsonRpc.h"
#include "host/runtime/Component.h"
#include "host/runtime/DataPacket.h"
#include "host/runtime/Events.h"

namespace host {

class TSocketConnection;

// The remote module's object: a method is called on it by name with positional arguments.
class TAppServer {
  public:
    // Sends ServerName + "." + method with args, waits for the reply and hands it over: a data
    // packet, or the server's error (ok false), which is not an exception. Connects first when
    // the connection is not connected. Raises ESocketError when the server cannot be reached,
    // is lost, answers something malformed or too large, or does not answer within the time-out.
    // A read (Reads.h) whose connection is lost before any byte of its reply arrived is first
    // sent once more on a new connection, signed in again.
    // SHAPE: what a successful result must be (a packet unless said).
    TServerReply Call(const std::string& method, const std::vector<TVariant>& args,
                      net::TResultShape shape = net::TResultShape::Packet);

    TAppServer(const TAppServer&) = delete;
    TAppServer& operator=(const TAppServer&) = delete;

  private:
    friend class TSocketConnection;
    explicit TAppServer(TSocketConnection& connection) : connection_(connection) {}
    TSocketConnection& connection_;
};

class TSocketConnection : public TComponent {
    HOST_CLASS(TSocketConnection)
  public:
    static constexpr int DefaultTimeoutMs = 30000;

    explicit TSocketConnection(TComponent* owner);
    ~TSocketConnection() override;  // closes the connection without tracing it

    // The remote module's name on the server, e.g. "Ate01300.rdmEspDelivery".
    std::string ServerName;
    // Raised at every connection attempt, before host and port are read.
    TNotifyEvent BeforeConnect;

    void SetHost(const std::string& host) { host_ = host; }
    const std::string& Host() const { return host_; }
    void SetPort(int port) { port_ = port; }
    int Port() const { return port_; }
    // How long a connection attempt or a call waits; a value below 1 restores the default.
    void SetTimeoutMs(int ms) { timeoutMs_ = ms >= 1 ? ms : DefaultTimeoutMs; }
    int TimeoutMs() const { return timeoutMs_; }
    // The time-out new connections start with (the host sets it from [server] timeout).
    static void SetDefaultTimeoutMs(int ms);
    // TLS: with a CA file (PEM) every connection is TLS 1.2 or later, trusts the certificates in
    // that file alone and requires the server's certificate to be valid for Host; a server that
    // fails either is refused. Empty (the default) connects in plain TCP. Read at each attempt.
    void SetCaFile(const std::string& path) { caFile_ = path; }
    // The CA file new connections start with (the host sets it from [server] tls and ca).
    static void SetDefaultCaFile(const std::string& path);
    // The longest reply line accepted (bytes, without '\n'); net::kMaxReplyLineBytes by default.
    void SetMaxReplyBytes(std::int64_t bytes);
    std::int64_t MaxReplyBytes() const { return maxReplyBytes_; }
    // Whether the trace shows this connection's connect, call, retry and disconnect lines (true
    // by default). The host's own connections for reports turn it off: the trace's connection is
    // the screen's, and a statement shows as its "query" line whichever way it is read.
    void SetTraced(bool on) { traced_ = on; }
    // While a call waits past its first moments, LOOK is called about every kLookMs (it may let
    // the window paint and answer the person); when it answers false the call is given up: the
    // connection is closed (the server forgets what it kept for it) and ECancelled is raised.
    // Empty (the default): a call waits for its reply or its time-out.
    using TWaitLook = std::function<bool()>;
    static constexpr int kLookMs = 10;
    void SetWaitLook(TWaitLook look) { waitLook_ = std::move(look); }
    const TWaitLook& WaitLook() const { return waitLook_; }

    // True while the connection is open and its socket still connected.
    bool Connected() const;
    void SetConnected(bool on) { on ? Open() : Close(); }
    // One connection attempt, unless connected: raises BeforeConnect, then connects to Host:Port.
    // A failure raises ESocketError (see TNetConnection::ThrowException for the other way).
    void Open();
    // Closes an open connection (traced as "disconnect"); does nothing when closed.
    void Close();

    // The remote module's object, asked anew at every call.
    TAppServer& AppServer() { return server_; }

    // Calls one of the server's own methods ("Session.Info"), outside ServerName; its result is
    // an object of plain values (reply.members). Connects first when not connected, without
    // signing in; nothing but connect and disconnect is traced.
    TServerReply CallServer(const std::string& method, const std::vector<TVariant>& args);

  protected:
    // Whether Open raises a failed attempt's ESocketError (true) or hands it to the
    // application's exception handling and returns with the connection closed (false).
    virtual bool RaisesOnOpenFailure() const { return true; }

  private:
    friend class TAppServer;
    struct TImpl;

    TServerReply Invoke(const std::string& method, const std::vector<TVariant>& args,
                        net::TResultShape shape);
    void Connect();  // one attempt, raising on failure
    void Drop();     // closes the socket; traces "disconnect" if it was open
    TServerReply Exchange(std::int64_t id, const std::string& request, const std::string& method,
                          net::TResultShape shape = net::TResultShape::Packet);
    // Once connected: signs in as the session's user when the host signed in (Session.h).
    void SignInFresh();
    std::string Where() const;  // "host:port" of the attempt or connection

    std::string host_;
    int port_ = 0;
    int timeoutMs_ = DefaultTimeoutMs;
    std::string caFile_;
    std::int64_t maxReplyBytes_;
    bool traced_ = true;
    TWaitLook waitLook_;
    std::unique_ptr<TImpl> impl_;
    TAppServer server_{*this};
};

class TNetConnection : public TSocketConnection {
    HOST_CLASS(TNetConnection)
  public:
    explicit TNetConnection(TComponent* owner) : TSocketConnection(owner) {}

    // True (the default): a failed Open / SetConnected(true) raises ESocketError. False: it hands
    // the ESocketError to host::HandleException, which shows it, and returns with the connection
    // closed, so that a screen opens anyway. Calls raise in both cases.
    bool ThrowException = true;

  protected:
    bool RaisesOnOpenFailure() const override { return ThrowException; }
};

}  // namespace host
