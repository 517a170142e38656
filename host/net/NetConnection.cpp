#include "NetConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>

#include "JsonRpc.h"
#include "Reads.h"
#include "Session.h"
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

// Qt's own read buffer: it stops reading from the kernel when full, so that a huge reply is
// pulled in steps and refused at the cap instead of filling memory first.
constexpr qint64 kSocketReadBuffer = 1 << 20;
// How long a call waits for its reply on the socket alone before the event loop takes over.
constexpr int kQuickWaitMs = 4;

std::string Ms(int ms) {
    return std::to_string(ms) + " ms";
}

// The least room a direct read asks for (the line buffer doubles when it has less; one read
// takes at most Qt's read buffer size); the buffer keeps up to kKeptLineBuffer between calls.
constexpr qsizetype kMinDirectRead = 64 << 10;
constexpr qsizetype kKeptLineBuffer = 2 << 20;

// Reads the plain socket's descriptor straight into buffer while bytes keep coming within the
// quick wait, calling take after each read (true once the reply is complete). False when the
// quick wait ends first, or the stream ends or fails: the event-loop wait that follows then
// sees through Qt what happened (the end of the stream stays readable), and says it as always.
template <class Take>
bool ReadAtOnce(int fd, QByteArray& buffer, const QDeadlineTimer& quick, qint64& received,
                Take take) {
    // A request just sent is never answered yet: wait first, then read until nothing is left.
    bool wait = true;
    for (;;) {
        if (wait) {
            const qint64 left = quick.remainingTimeNSecs();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            const timespec span{static_cast<time_t>(left / 1000000000),
                                static_cast<long>(left % 1000000000)};
            const int r = ::ppoll(&p, 1, &span, nullptr);
            if (r == 0 || (r < 0 && errno != EINTR)) return false;
            if (r < 0) continue;
        }
        const qsizetype old = buffer.size();
        if (buffer.capacity() - old < kMinDirectRead)
            buffer.reserve(std::max(2 * old, old + kMinDirectRead));
        const qsizetype room = std::min(buffer.capacity() - old, kSocketReadBuffer);
        buffer.resize(old + room);  // within the capacity: no allocation, no fill
        const ssize_t n =
            ::recv(fd, buffer.data() + old, static_cast<std::size_t>(room), MSG_DONTWAIT);
        buffer.resize(old + std::max<qsizetype>(n, 0));
        if (n > 0) {
            received += n;
            if (take()) return true;
            wait = false;
            continue;
        }
        if (n == 0) return false;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        wait = errno != EINTR;
    }
}

}  // namespace

struct TSocketConnection::TImpl {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray buffer;      // bytes read and not yet taken as lines
    qsizetype scanned = 0;  // how much of buffer holds no '\n'
    bool open = false;      // connected by us and not closed since (the socket may have dropped)
    std::string host;       // of the current attempt or connection
    int port = 0;
    std::int64_t lastId = 0;
    bool inBeforeConnect = false;  // an Open from the handler does nothing, a call raises

    // The wait in progress (connecting or calling): one at a time.
    QEventLoop* loop = nullptr;
    bool closedDuringWait = false;
    // False once the connection is destroyed; a wait that outlives it must touch nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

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

// Runs a local event loop that leaves user input queued (paints, timers and the busy animation
// go on) until the socket reports something, the connection is closed or the deadline passes.
class TWaiter {
  public:
    TWaiter(QEventLoop*& slot, QTcpSocket& socket, bool& closedDuringWait,
            std::shared_ptr<bool> alive)
        : slot_(slot), alive_(std::move(alive)) {
        slot_ = &loop_;
        closedDuringWait = false;
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        QObject::connect(&socket, &QIODevice::readyRead, &loop_, &QEventLoop::quit);
        QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop_, &QEventLoop::quit);
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop_, &QEventLoop::quit);
        if (auto* tls = qobject_cast<QSslSocket*>(&socket))
            QObject::connect(tls, &QSslSocket::encrypted, &loop_, &QEventLoop::quit);
    }
    ~TWaiter() {
        if (*alive_) slot_ = nullptr;
    }
    TWaiter(const TWaiter&) = delete;
    TWaiter& operator=(const TWaiter&) = delete;

    // One turn of the loop, at most MAX_MS long; false when the connection was destroyed
    // meanwhile.
    bool Step(const QDeadlineTimer& deadline, qint64 maxMs = -1) {
        qint64 ms = std::max<qint64>(1, deadline.remainingTime());
        if (maxMs > 0) ms = std::min(ms, maxMs);
        timer_.start(static_cast<int>(ms));
        loop_.exec(QEventLoop::ExcludeUserInputEvents);
        if (!*alive_) return false;
        timer_.stop();
        return true;
    }

  private:
    QEventLoop*& slot_;
    std::shared_ptr<bool> alive_;
    QEventLoop loop_;
    QTimer timer_;
};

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
    *impl_->alive = false;
    if (impl_->loop) impl_->loop->quit();
    if (impl_->socket) {
        impl_->socket->abort();
        // A wait still on the stack has signal connections to it: let the event loop free it.
        if (impl_->loop) impl_->socket.release()->deleteLater();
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
    const std::shared_ptr<bool> alive = impl_->alive;
    try {
        if (impl_->loop) throw ESocketError(BusyMessage());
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
        if (impl_->loop) {
            impl_->closedDuringWait = true;
            impl_->loop->quit();
        }
        impl_->socket->abort();
    }
    impl_->buffer.clear();
    impl_->scanned = 0;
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
    impl_->buffer.clear();
    impl_->scanned = 0;
    if (tls)  // the certificate must be valid for the name the settings give
        tls->connectToHostEncrypted(QString::fromStdString(host_), static_cast<quint16>(port_),
                                    QString::fromStdString(host_));
    else
        socket.connectToHost(QString::fromStdString(host_), static_cast<quint16>(port_));

    const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
    TWaiter waiter(impl_->loop, socket, impl_->closedDuringWait, impl_->alive);
    for (;;) {
        const auto state = socket.state();
        if (state == QAbstractSocket::ConnectedState && (!tls || tls->isEncrypted())) break;
        // A failed handshake may still be closing its socket: it is told at once either way.
        if (tls && !impl_->closedDuringWait &&
            (state == QAbstractSocket::UnconnectedState ||
             tls->error() == QAbstractSocket::SslHandshakeFailedError)) {
            const std::string refusal = TlsRefusal(*tls, host_, caFile_);
            if (!refusal.empty()) {
                socket.abort();
                throw ESocketError(SecureFailure(Where(), refusal));
            }
        }
        if (state == QAbstractSocket::UnconnectedState) {
            const std::string reason = impl_->closedDuringWait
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
    const std::shared_ptr<bool> alive = impl_->alive;
    try {
        if (impl_->loop || impl_->inBeforeConnect) throw ESocketError(BusyMessage());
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
    qint64 received = 0;  // bytes read since the request went out
    auto lost = [&](const std::string& reason) {
        const std::string where = Where();
        Drop();
        const std::string message = "A conexão com o servidor de aplicação " + where +
                                    " foi perdida durante a chamada de " + method + ": " + reason +
                                    ". Tente novamente; se o problema continuar, verifique se o "
                                    "servidor está no ar.";
        if (received == 0) throw ELostUnanswered(message);
        throw ESocketError(message);
    };

    // Over plain TCP the descriptor is the socket's own (Qt keeps it non-blocking): a request
    // goes out with one send and a reply that is there at once is read straight into the line
    // buffer, without Qt's buffers or an event-loop round. Anything else (TLS, a full send
    // queue, bytes Qt already holds) goes through Qt, which also reports every error.
    const bool tls = qobject_cast<QSslSocket*>(&socket) != nullptr;
    const int fd = tls ? -1 : static_cast<int>(socket.socketDescriptor());
    std::size_t sent = 0;
    if (fd >= 0 && socket.bytesToWrite() == 0) {
        while (sent < request.size()) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    if (sent < request.size()) {
        const qint64 rest = static_cast<qint64>(request.size() - sent);
        if (socket.write(request.data() + sent, rest) != rest) lost(SocketReason(socket));
        socket.flush();
    }

    const QDeadlineTimer deadline(timeoutMs_, Qt::PreciseTimer);
    QByteArray& buffer = impl_->buffer;
    // A buffer grown by a long reply is given back rather than held between calls.
    // (Not when the connection, and so the buffer, was destroyed during the wait.)
    struct TShrink {
        QByteArray& buffer;
        std::shared_ptr<bool> alive;
        ~TShrink() {
            if (*alive && buffer.isEmpty() && buffer.capacity() > kKeptLineBuffer)
                buffer = QByteArray();
        }
    } shrink{buffer, impl_->alive};
    // Takes every complete line in the buffer; true once our reply is among them.
    auto takeLines = [&](TServerReply& reply) {
        for (;;) {
            const qsizetype nl = buffer.indexOf('\n', impl_->scanned);
            const qsizetype lineLength = nl < 0 ? buffer.size() : nl;
            if (lineLength > maxReplyBytes_) {
                const std::string where = Where();
                Drop();
                throw ESocketError("O servidor de aplicação " + where + " enviou à chamada de " +
                                   method + " uma resposta maior que o limite de " +
                                   std::to_string(maxReplyBytes_) +
                                   " bytes. A conexão foi fechada; restrinja a consulta e tente "
                                   "novamente.");
            }
            if (nl < 0) {
                impl_->scanned = buffer.size();
                return false;
            }
            std::string_view line(buffer.constData(), static_cast<std::size_t>(nl));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
            net::TDecodedLine decoded;
            if (!blank) {
                try {
                    decoded = net::DecodeReplyLine(line, id, shape);
                } catch (const net::EReplyTooLarge& e) {
                    // Read whole and well formed: the stream is still in step, so the
                    // connection stays open for the next call.
                    buffer.remove(0, nl + 1);
                    impl_->scanned = 0;
                    throw ESocketError("O servidor de aplicação " + Where() +
                                       " enviou à chamada de " + method +
                                       " uma resposta grande demais: " + e.what() +
                                       ". Restrinja a consulta (um período menor, uma "
                                       "companhia) e tente novamente.");
                } catch (const net::EMalformedReply& e) {
                    const std::string where = Where();
                    Drop();
                    throw ESocketError("O servidor de aplicação " + where +
                                       " enviou uma resposta inválida à chamada de " + method +
                                       ": " + e.what() +
                                       ". A conexão foi fechada; verifique se o servidor é "
                                       "compatível com este cliente.");
                }
            }
            buffer.remove(0, nl + 1);
            impl_->scanned = 0;
            if (decoded.ours) {
                reply = std::move(decoded.reply);
                return true;
            }
        }
    };
    // Takes what Qt has read, and every complete line in it.
    auto drain = [&](TServerReply& reply) {
        while (socket.bytesAvailable() > 0) {
            const qint64 n = std::min<qint64>(socket.bytesAvailable(), kSocketReadBuffer);
            received += n;
            // A reply that comes whole is taken as it is, without a copy.
            if (buffer.isEmpty())
                buffer = socket.read(n);
            else
                buffer.append(socket.read(n));
            if (takeLines(reply)) return true;
        }
        return false;
    };

    TServerReply reply;
    // A validation call is answered in a fraction of a millisecond: waiting on the socket alone
    // for that long spares the event loop's set-up and turns, and nothing a person sees can
    // happen in so short a time. Longer waits run the event loop below.
    const QDeadlineTimer quick(std::min(kQuickWaitMs, timeoutMs_), Qt::PreciseTimer);
    if (fd >= 0 && socket.bytesAvailable() == 0) {
        if (ReadAtOnce(fd, buffer, quick, received, [&] { return takeLines(reply); })) return reply;
    } else {
        while (socket.state() == QAbstractSocket::ConnectedState && !quick.hasExpired()) {
            if (!socket.waitForReadyRead(
                    static_cast<int>(std::max<qint64>(1, quick.remainingTime()))))
                break;
            if (drain(reply)) return reply;
        }
    }

    TWaiter waiter(impl_->loop, socket, impl_->closedDuringWait, impl_->alive);
    for (;;) {
        if (drain(reply)) return reply;
        if (impl_->closedDuringWait) {
            throw ESocketError("A chamada de " + method + " ao servidor de aplicação " + Where() +
                               " foi interrompida porque a conexão foi fechada.");
        }
        if (socket.state() != QAbstractSocket::ConnectedState) lost(SocketReason(socket));
        if (deadline.hasExpired()) {
            const std::string where = Where();
            Drop();
            throw ESocketError("O servidor de aplicação " + where + " não respondeu à chamada de " +
                               method + " em " + Ms(timeoutMs_) +
                               ". A conexão foi fechada; tente novamente e, se o problema "
                               "continuar, verifique o servidor.");
        }
        if (!waitLook_) {
            if (!waiter.Step(deadline)) Destroyed();
            continue;
        }
        if (!waiter.Step(deadline, kLookMs)) Destroyed();
        // The look may let the window answer input: a handler may close or destroy this
        // connection meanwhile.
        const std::shared_ptr<bool> alive = impl_->alive;
        const bool goOn = waitLook_();
        if (!*alive) Destroyed();
        if (!goOn) {
            Drop();
            throw ECancelled();
        }
    }
}

// ---- the server's own methods and signing in ------------------------------------------------

TServerReply TSocketConnection::CallServer(const std::string& method,
                                           const std::vector<TVariant>& args) {
    if (impl_->loop || impl_->inBeforeConnect) throw ESocketError(BusyMessage());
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
