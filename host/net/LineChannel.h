#pragma once
// The bytes of a connection as lines: a request line goes out, reply lines come in. Plain TCP
// and TLS take the same path, this one; over plain TCP it reaches the socket's descriptor
// directly where Qt's buffers add nothing (a request the kernel takes at once, a reply that is
// there within the quick wait), and goes through Qt for everything else.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host::net {

// Qt's own read buffer: it stops reading from the kernel when full, so that a huge reply is
// pulled in steps and refused at the cap instead of filling memory first.
constexpr qint64 kSocketReadBuffer = 1 << 20;

class TLineChannel {
  public:
    // The connection's socket; the bytes of an earlier one are forgotten.
    void Attach(QTcpSocket& socket);
    // Forgets the bytes read and not yet taken (the connection was closed).
    void Clear();

    // Sends LINE ('\n' included): over plain TCP in one send on the descriptor when the kernel
    // takes it at once, otherwise (the rest of it, or over TLS) through Qt, which writes as the
    // socket drains; false when the socket refuses it (its error says why).
    bool Send(std::string_view line);
    // The bytes received since the last Send.
    qint64 Received() const { return received_; }

    // Moves up to kSocketReadBuffer bytes that Qt has read into the line buffer; false when Qt
    // holds none.
    bool Pull();
    // The first wait for a reply, on the socket alone until QUICK expires: TAKE is called after
    // each read, and the wait ends true once it answers true. False when QUICK expires first or
    // the stream ends or fails: the event loop's wait then sees through Qt what happened.
    bool ReadQuick(const QDeadlineTimer& quick, const std::function<bool()>& take);

    enum class TNext { Line, None, TooLong };
    // The next complete line that is not blank, without its '\n' (and a '\r' before it), valid
    // until Consume. None when no complete line is there; TooLong when the next line, complete
    // or not, holds more than MAXBYTES bytes.
    TNext Next(std::int64_t maxBytes, std::string_view& line);
    // Drops the line Next handed out.
    void Consume();

    // Gives back a buffer grown by a long reply once it is empty.
    void Shrink();

  private:
    bool ReadDescriptor(int fd, const QDeadlineTimer& quick, const std::function<bool()>& take);

    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;      // bytes read and not yet taken as lines
    qsizetype scanned_ = 0;  // how much of buffer_ holds no '\n'
    qsizetype line_ = -1;    // the end of the line handed out by Next, or -1
    qint64 received_ = 0;
};

}  // namespace host::net
