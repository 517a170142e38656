#include "NetConnection.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>

#include "CallFailure.h"
#include "JsonRpc.h"
#include "LineChannel.h"
#include "Reads.h"
#include "ReplyReader.h"
#include "Session.h"
#include "Wait.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Guard.h"
#include "host/runtime/Text.h"
#include "host/runtime/Trace.h"

namespace host {

namespace {

// The socket's reason in the user's language; Qt's own text for anything rarer.
std::string SocketReason(const QAbstractSocket& socket) {
    switch (socket.error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return "conexão recusada (nada atende nesse endereço e porta)";
        case QAbstractSocket::RemoteHostClosedError:
            return "o servidor fechou a conexão";
        case QAbstractSocket::HostNotFoundError:
            return "o endereço do servidor não foi encontrado";
        case QAbstractSocket::SocketTimeoutError:
            return "o tempo de espera se esgotou";
        case QAbstractSocket::NetworkError:
            return "falha na rede";
        case QAbstractSocket::SocketAccessError:
            return "acesso à rede negado";
        default:
            return socket.errorString().toStdString();
    }
}

// How long a call waits for its reply on the socket alone before the event loop takes over.
constexpr int kQuickWaitMs = 4;

std::string Ms(int ms) {
    return std::to_string(ms) + " ms";
}

}  // namespace

using net::kSocketReadBuffer;

struct TSocketConnection::TImpl {
    std::unique_ptr<QTcpSocket> socket;
    net::TLineChannel channel;  // the socket's lines
    bool open = false;  // connected by us and not closed since (the socket may have dropped)
    std::string host;   // of the current attempt or connection
    int port = 0;
    std::int64_t lastId = 0;
    bool inBeforeConnect = false;  // an Open from the handler does nothing, a call raises

    // The wait in progress (connecting or calling): one at a time.
    net::TWaitSlot wait;

    QTcpSocket& Socket() {
        if (!socket || qobject_cast<QSslSocket*>(socket.get())) {
            socket = std::make_unique<QTcpSocket>();
            socket->setProxy(QNetworkProxy::NoProxy);
            socket->setReadBufferSize(kSocketReadBuffer);
        }
        return *socket;
    }
    QSslSocket& TlsSocket(const std::string& caFile, const std::string& where);
};

namespace {

// Whether the server closed (or reset) a connection that looked open while it was idle, as a
// restarted server does: such a call reconnects instead of failing. Peeks without waiting.
bool PeerHasClosed(QTcpSocket& socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0 || socket.bytesAvailable() > 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

std::string BusyMessage() {
    return "Já há uma chamada ao servidor de aplicação em andamento; aguarde o seu término e "
           "tente novamente.";
}

// A call whose connection was lost before any byte of its reply arrived: the request may or may
// not have reached the server. A read is sent once more on a new connection.
class ELostUnanswered : public ESocketError {
  public:
    using ESocketError::ESocketError;
};

[[noreturn]] void Destroyed() {
    throw ESocketError("A conexão com o servidor de aplicação foi destruída durante a espera.");
}

}  // namespace

// ---- TLS -----------------------------------------------------------------------------------

namespace {

std::string SecureFailure(const std::string& where, const std::string& reason) {
    return "Não foi possível conectar com segurança ao servidor de aplicação " + where + ": " +
           reason;
}

std::string CaAdvice() {
    return " Verifique a chave ca da seção [server] do arquivo de configuração.";
}

std::string NotTlsAdvice() {
    return ". Verifique se o servidor atende com TLS (--tls-cert) nesse endereço e porta.";
}

// The names a certificate is valid for, for a message.
std::string CertificateNames(const QSslCertificate& certificate) {
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) names << it.value();
    if (names.isEmpty()) names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.join(QStringLiteral(", ")).toStdString();
}

// Why the handshake of a TLS connection failed, for the person; empty when it never reached
// the server (refused, not found), which the plain connection's message tells.
std::string TlsRefusal(const QSslSocket& socket, const std::string& host,
                       const std::string& caFile) {
    const std::string refused =
        ". A conexão foi recusada e nada foi enviado ao servidor; verifique ";
    bool untrusted = false, mismatch = false;
    const QSslError* other = nullptr;
    const QList<QSslError> errors = socket.sslHandshakeErrors();
    for (const QSslError& e : errors) {
        switch (e.error()) {
            case QSslError::HostNameMismatch:
                mismatch = true;
                break;
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::CertificateUntrusted:
            case QSslError::CertificateSignatureFailed:
            case QSslError::UnableToDecryptCertificateSignature:
                untrusted = true;
                break;
            default:
                if (!other) other = &e;
        }
    }
    // An unknown issuer first: the names of a certificate nobody vouches for mean nothing.
    if (untrusted)
        return "o certificado do servidor não foi emitido por uma autoridade certificadora do "
               "arquivo " +
               caFile + refused +
               "a chave ca da seção [server] do arquivo de configuração e o "
               "certificado do servidor.";
    if (other)
        return "o certificado do servidor foi recusado (" + other->errorString().toStdString() +
               ")" + refused + "o certificado do servidor.";
    if (mismatch)
        return "o certificado do servidor não é válido para o nome \"" + host +
               "\" (ele vale para: " + CertificateNames(socket.peerCertificate()) + ")" + refused +
               "a chave host da seção [server] do arquivo de configuração: ela deve ser um dos "
               "nomes do certificado.";
    switch (socket.error()) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::SocketAccessError:
            return {};
        case QAbstractSocket::RemoteHostClosedError:
            return "o servidor encerrou a conexão durante o acordo TLS" + NotTlsAdvice();
        default:
            return "o acordo TLS falhou (" + socket.errorString().toStdString() + ")" +
                   NotTlsAdvice();
    }
}

}  // namespace

// A new TLS socket for each attempt, so that the CA file is read anew.
QSslSocket& TSocketConnection::TImpl::TlsSocket(const std::string& caFile,
                                                const std::string& where) {
    if (!QSslSocket::supportsSsl())
        throw ESocketError(SecureFailure(
            where,
            "o suporte a TLS (OpenSSL) não está disponível nesta instalação. Instale o "
            "pacote libssl3 e tente novamente."));
    QFile file(QString::fromStdString(caFile));
    if (!file.open(QIODevice::ReadOnly))
        throw ESocketError(SecureFailure(
            where, "o arquivo de autoridades certificadoras " + caFile + " não pode ser lido (" +
                       file.errorString().toStdString() + ")." + CaAdvice()));
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (authorities.isEmpty())
        throw ESocketError(SecureFailure(where, "o arquivo de autoridades certificadoras " +
                                                    caFile +
                                                    " não contém nenhum certificado no formato "
                                                    "PEM." +
                                                    CaAdvice()));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The file's authorities alone: the system's are not trusted for this server.
    config.setCaCertificates(authorities);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    auto tls = std::make_unique<QSslSocket>();
    tls->setProxy(QNetworkProxy::NoProxy);
    tls->setReadBufferSize(kSocketReadBuffer);
    tls->setSslConfiguration(config);
    QSslSocket& ref = *tls;
    socket = std::move(tls);
    return ref;
}

// ---- TAppServer ----------------------------------------------------------------------------

TServerReply TAppServer::Call(const std::string& method, const std::vector<TVariant>& args,
                              net::TResultShape shape) {
    return connection_.Invoke(method, args, shape);
}

// ---- TSocketConnection ---------------------------------------------------------------------

namespace {
int g_defaultTimeoutMs = TSocketConnection::DefaultTimeoutMs;
}

namespace {
std::string& DefaultCaFile() {
    static std::string file;
    return file;
}
}  // namespace

void TSocketConnection::SetDefaultCaFile(const std::string& path) {
    DefaultCaFile() = path;
}

void TSocketConnection::SetDefaultTimeoutMs(int ms) {
    g_defaultTimeoutMs = ms >= 1 ? ms : DefaultTimeoutMs;
}

TSocketConnection::TSocketConnection(TComponent* owner)
    : TComponent(owner),
      timeoutMs_(g_defaultTimeoutMs),
      caFile_(DefaultCaFile()),
      maxReplyBytes_(net::kMaxReplyLineBytes),
      impl_(std::make_unique<TImpl>()) {}

TSocketConnection::~TSocketConnection() {
    *impl_->wait.alive = false;
    if (impl_->wait.loop) impl_->wait.loop->quit();
    if (impl_->socket) {
        impl_->socket->abort();
        // A wait still on the stack has signal connections to it: let the event loop free it.
        if (impl_->wait.loop) impl_->socket.release()->deleteLater();
    }
}

void TSocketConnection::SetMaxReplyBytes(std::int64_t bytes) {
    maxReplyBytes_ = bytes >= 1 ? bytes : net::kMaxReplyLineBytes;
}

bool TSocketConnection::Connected() const {
    return impl_->open && impl_->socket &&
           impl_->socket->state() == QAbstractSocket::ConnectedState;
}

std::string TSocketConnection::Where() const {
    return impl_->host + ":" + std::to_string(impl_->port);
}

void TSocketConnection::Open() {
    if (Connected() || impl_->inBeforeConnect) return;
    const std::shared_ptr<bool> alive = impl_->wait.alive;
    try {
        if (impl_->wait.loop) throw ESocketError(BusyMessage());
        Drop();  // an open connection whose socket dropped: close it before the new attempt
        Connect();
        SignInFresh();
    } catch (const ESocketError&) {
        if (!*alive || RaisesOnOpenFailure()) throw;
        HandleException(std::current_exception());
    }
}

void TSocketConnection::Close() {
    Drop();
}

void TSocketConnection::Drop() {
    const bool wasOpen = impl_->open;
    impl_->open = false;
    if (impl_->socket && impl_->socket->state() != QAbstractSocket::UnconnectedState) {
        impl_->wait.CloseDuringWait();
        impl_->socket->abort();
    }
    impl_->channel.Clear();
    if (wasOpen && traced_ && TraceOn()) Trace("disconnect");
}

void TSocketConnection::Connect() {
    if (BeforeConnect) {
        impl_->inBeforeConnect = true;
        try {
            BeforeConnect(this);
        } catch (...) {
            impl_->inBeforeConnect = false;
            throw;
        }
        impl_->inBeforeConnect = false;
    }
    impl_->host = host_;
    impl_->port = port_;
    if (traced_ && TraceOn()) Trace("connect " + Where());

    if (Trim(host_).empty() || port_ < 1 || port_ > 65535)
        throw ESocketError("O endereço do servidor de aplicação não está configurado (servidor \"" +
                           host_ + "\", porta " + std::to_string(port_) +
                           "). Verifique as chaves host e port da seção [server] do arquivo de "
                           "configuração.");
    if (!QCoreApplication::instance())
        throw ESocketError("Não foi possível conectar ao servidor de aplicação " + Where() +
                           ": a aplicação não foi iniciada.");

    QSslSocket* tls = caFile_.empty() ? nullptr : &impl_->TlsSocket(caFile_, Where());
    QTcpSocket& socket = tls ? *tls : impl_->Socket();
    socket.abort();
    impl_->channel.Attach(socket);
    if (tls)  // the certificate must be valid for the name the settings give
        tls->connectToHostEncrypted(QString::fromStdString(host_), static_cast<quint16>(port_),
                                    QString::fromStdString(host_));
    else
        socket.connectToHost(QString::fromStdString(host_), static_cast<quint16>(port_));

    const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
    net::TWaiter waiter(impl_->wait, socket);
    for (;;) {
        const auto state = socket.state();
        if (state == QAbstractSocket::ConnectedState && (!tls || tls->isEncrypted())) break;
        // A failed handshake may still be closing its socket: it is told at once either way.
        if (tls && !impl_->wait.closedDuringWait &&
            (state == QAbstractSocket::UnconnectedState ||
             tls->error() == QAbstractSocket::SslHandshakeFailedError)) {
            const std::string refusal = TlsRefusal(*tls, host_, caFile_);
            if (!refusal.empty()) {
                socket.abort();
                throw ESocketError(SecureFailure(Where(), refusal));
            }
        }
        if (state == QAbstractSocket::UnconnectedState) {
            const std::string reason = impl_->wait.closedDuringWait
                                           ? std::string("a tentativa foi cancelada")
                                           : SocketReason(socket);
            socket.abort();
            throw ESocketError("Não foi possível conectar ao servidor de aplicação " + Where() +
                               ": " + reason +
                               ". Verifique se o servidor está no ar e tente novamente.");
        }
        if (deadline.hasExpired() && state == QAbstractSocket::ConnectedState) {
            socket.abort();
            throw ESocketError(SecureFailure(Where(), "o servidor não concluiu o acordo TLS em " +
                                                          Ms(timeoutMs_) + NotTlsAdvice()));
        }
        if (deadline.hasExpired()) {
            socket.abort();
            throw ESocketError("Não foi possível conectar ao servidor de aplicação " + Where() +
                               ": não houve resposta em " + Ms(timeoutMs_) +
                               ". Verifique se o servidor está no ar e se a rede está "
                               "disponível, e tente novamente.");
        }
        if (!waiter.Step(deadline)) Destroyed();
    }
    // Each request goes out in one write; without this it would wait for delayed acks.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    impl_->open = true;
}

TServerReply TSocketConnection::Invoke(const std::string& method, const std::vector<TVariant>& args,
                                       net::TResultShape shape) {
    const bool tracing = traced_ && TraceOn();
    const std::string head = tracing ? "call " + FormatTraceCall(method, args) : std::string();
    const std::shared_ptr<bool> alive = impl_->wait.alive;
    try {
        if (impl_->wait.loop || impl_->inBeforeConnect) throw ESocketError(BusyMessage());
        if (ServerName.empty())
            throw ESocketError("A conexão " + Name() +
                               " não tem o nome do módulo remoto (ServerName) para chamar " +
                               method + ".");
        const std::int64_t id = ++impl_->lastId;
        const std::string wireMethod = ServerName + "." + method;
        const std::string request = net::EncodeRequest(id, wireMethod, args);
        if (!Connected() || PeerHasClosed(*impl_->socket)) {
            Drop();
            Connect();
            SignInFresh();
        }
        TServerReply reply;
        try {
            reply = Exchange(id, request, method, shape);
        } catch (const ELostUnanswered& lost) {
            if (!net::IsRetryableRead(wireMethod)) throw;
            // Once, silently: a server that went away (a balancer sends the new connection to
            // another) should not cost the person a failed call. A second loss is shown.
            if (tracing) Trace("retry " + method);
            try {
                Connect();
            } catch (const ESocketError&) {
                if (!*alive) throw;
                throw ESocketError(lost);  // the call was lost, and nothing answers now
            }
            SignInFresh();
            reply = Exchange(id, request, method, shape);
        }
        if (tracing) {
            Trace(head + (reply.ok ? " -> " + std::to_string(reply.packet.rows.size()) + " rows"
                                   : " -> error " + std::to_string(reply.errorCode)));
        }
        return reply;
    } catch (...) {
        if (tracing && *alive) Trace(head + " -> failed");
        throw;
    }
}

TServerReply TSocketConnection::Exchange(std::int64_t id, const std::string& request,
                                         const std::string& method, net::TResultShape shape) {
    QTcpSocket& socket = *impl_->socket;
    net::TLineChannel& channel = impl_->channel;
    const std::shared_ptr<bool> alive = impl_->wait.alive;
    // A buffer grown by a long reply is given back rather than held between calls (not when
    // the connection, and so the buffer, was destroyed during the wait).
    struct TShrink {
        net::TLineChannel& channel;
        std::shared_ptr<bool> alive;
        ~TShrink() {
            if (*alive) channel.Shrink();
        }
    } shrink{channel, alive};
    try {
        if (!channel.Send(request))
            throw net::ECallFailure{net::TCallFailure::Lost, SocketReason(socket)};
        const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
        net::TReplyReader reader(channel, id, shape, maxReplyBytes_);
        // A validation call is answered in a fraction of a millisecond: waiting on the socket
        // alone for that long spares the event loop's set-up and turns, and nothing a person
        // sees can happen in so short a time. Longer waits run the event loop.
        const QDeadlineTimer quick(std::min(kQuickWaitMs, timeoutMs_), Qt::PreciseTimer);
        if (channel.ReadQuick(quick, [&reader] { return reader.Take(); }))
            return std::move(reader.Reply());
        switch (net::WaitForReply(
            impl_->wait, socket, deadline, [&reader] { return reader.Drain(); }, waitLook_,
            kLookMs)) {
            case net::TWaitEnd::Done:
                return std::move(reader.Reply());
            case net::TWaitEnd::Closed:
                throw net::ECallFailure{net::TCallFailure::Interrupted, {}};
            case net::TWaitEnd::Dropped:
                throw net::ECallFailure{net::TCallFailure::Lost, SocketReason(socket)};
            case net::TWaitEnd::Expired:
                throw net::ECallFailure{net::TCallFailure::TimedOut, Ms(timeoutMs_)};
            case net::TWaitEnd::Cancelled:
                Drop();
                throw ECancelled();
            case net::TWaitEnd::Destroyed:
                break;
        }
        Destroyed();
    } catch (const net::ECallFailure& failure) {
        const std::string message =
            net::CallFailureText(failure.failure, Where(), method, failure.detail);
        if (net::ClosesConnection(failure.failure)) Drop();
        // Lost before any byte of the reply: the request may or may not have reached the server.
        if (failure.failure == net::TCallFailure::Lost && channel.Received() == 0)
            throw ELostUnanswered(message);
        throw ESocketError(message);
    }
}

// ---- the server's own methods and signing in ------------------------------------------------

TServerReply TSocketConnection::CallServer(const std::string& method,
                                           const std::vector<TVariant>& args) {
    if (impl_->wait.loop || impl_->inBeforeConnect) throw ESocketError(BusyMessage());
    const std::int64_t id = ++impl_->lastId;
    struct TWiped {
        std::string text;
        ~TWiped() { WipeSecret(text); }  // it may hold a password
    } request{net::EncodeRequest(id, method, args)};
    if (!Connected() || PeerHasClosed(*impl_->socket)) {
        Drop();
        Connect();
    }
    return Exchange(id, request.text, method, net::TResultShape::Members);
}

void TSocketConnection::SignInFresh() {
    if (!signedIn()) return;
    try {
        SignInConnection(
            [this](const std::string& method, const std::vector<TVariant>& args) {
                return CallServer(method, args);
            },
            Where());
    } catch (...) {
        Drop();
        throw;
    }
}

}  // namespace host
