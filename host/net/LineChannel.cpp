#include "LineChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <QSslSocket>
#include <algorithm>
#include <cerrno>

namespace host::net {

namespace {

// The least room a direct read asks for (the line buffer doubles when it has less; one read
// takes at most Qt's read buffer size); the buffer keeps up to kKeptLineBuffer between calls.
constexpr qsizetype kMinDirectRead = 64 << 10;
constexpr qsizetype kKeptLineBuffer = 2 << 20;

}  // namespace

void TLineChannel::Attach(QTcpSocket& socket) {
    socket_ = &socket;
    Clear();
}

void TLineChannel::Clear() {
    buffer_.clear();
    scanned_ = 0;
    line_ = -1;
}

bool TLineChannel::Send(std::string_view line) {
    received_ = 0;
    // Over plain TCP, with nothing of Qt's still queued, the line goes to the descriptor (Qt's
    // own, non-blocking) in one send: no copy in Qt's buffers, which would keep a password sent
    // to sign in after the call. What the kernel does not take at once, TLS, and every error go
    // through Qt, which reports them.
    std::size_t sent = 0;
    const auto fd = static_cast<int>(socket_->socketDescriptor());
    if (fd >= 0 && !qobject_cast<QSslSocket*>(socket_) && socket_->bytesToWrite() == 0) {
        while (sent < line.size()) {
            const ssize_t n =
                ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    if (sent == line.size()) return true;
    const auto rest = static_cast<qint64>(line.size() - sent);
    if (socket_->write(line.data() + sent, rest) != rest) return false;
    socket_->flush();
    return true;
}

bool TLineChannel::Pull() {
    const qint64 n = std::min<qint64>(socket_->bytesAvailable(), kSocketReadBuffer);
    if (n <= 0) return false;
    received_ += n;
    // A reply that comes whole is taken as it is, without a copy.
    if (buffer_.isEmpty())
        buffer_ = socket_->read(n);
    else
        buffer_.append(socket_->read(n));
    return true;
}

bool TLineChannel::ReadQuick(const QDeadlineTimer& quick, const std::function<bool()>& take) {
    // Over plain TCP the descriptor is the socket's own (Qt keeps it non-blocking): a reply that
    // is there within the quick wait is read straight into the line buffer, without Qt's
    // buffers or an event-loop round. Over TLS the bytes on it are encrypted, and bytes Qt
    // already holds come first: both wait through Qt.
    if (!qobject_cast<QSslSocket*>(socket_) && socket_->bytesAvailable() == 0) {
        const auto fd = static_cast<int>(socket_->socketDescriptor());
        if (fd >= 0) return ReadDescriptor(fd, quick, take);
    }
    while (socket_->state() == QAbstractSocket::ConnectedState && !quick.hasExpired()) {
        if (!socket_->waitForReadyRead(
                static_cast<int>(std::max<qint64>(1, quick.remainingTime()))))
            return false;
        while (Pull())
            if (take()) return true;
    }
    return false;
}

// Reads the descriptor while bytes keep coming within the quick wait. An end of the stream or a
// failure leaves the socket readable, so that Qt reports it afterwards in the usual words.
bool TLineChannel::ReadDescriptor(int fd, const QDeadlineTimer& quick,
                                  const std::function<bool()>& take) {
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
        const qsizetype old = buffer_.size();
        if (buffer_.capacity() - old < kMinDirectRead)
            buffer_.reserve(std::max(2 * old, old + kMinDirectRead));
        const qsizetype room = std::min(buffer_.capacity() - old, kSocketReadBuffer);
        buffer_.resize(old + room);  // within the capacity: no allocation, no fill
        const ssize_t n =
            ::recv(fd, buffer_.data() + old, static_cast<std::size_t>(room), MSG_DONTWAIT);
        buffer_.resize(old + std::max<qsizetype>(n, 0));
        if (n > 0) {
            received_ += n;
            if (take()) return true;
            wait = false;
            continue;
        }
        if (n == 0) return false;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        wait = errno != EINTR;
    }
}

TLineChannel::TNext TLineChannel::Next(std::int64_t maxBytes, std::string_view& line) {
    for (;;) {
        const qsizetype nl = buffer_.indexOf('\n', scanned_);
        if ((nl < 0 ? buffer_.size() : nl) > maxBytes) return TNext::TooLong;
        if (nl < 0) {
            scanned_ = buffer_.size();
            return TNext::None;
        }
        line = std::string_view(buffer_.constData(), static_cast<std::size_t>(nl));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line_ = nl + 1;
        if (line.find_first_not_of(" \t") != std::string_view::npos) return TNext::Line;
        Consume();
    }
}

void TLineChannel::Consume() {
    if (line_ < 0) return;
    buffer_.remove(0, line_);
    scanned_ = 0;
    line_ = -1;
}

void TLineChannel::Shrink() {
    if (buffer_.isEmpty() && buffer_.capacity() > kKeptLineBuffer) buffer_ = QByteArray();
}

}  // namespace host::net
