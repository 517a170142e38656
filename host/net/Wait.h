#pragma once
// Waiting on a connection's socket (for a connection or a reply) in a local event loop that
// leaves user input queued: paints, timers and the busy animation go on, keyboard and mouse
// input waits until the wait ends. A connection has one wait at a time.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

namespace host::net {

// What a connection keeps of its wait: the loop in progress (null when none), whether the
// connection was closed during it, and whether the connection still exists.
struct TWaitSlot {
    QEventLoop* loop = nullptr;
    bool closedDuringWait = false;
    // False once the connection is destroyed; a wait that outlives it must touch nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Ends the wait in progress, if any, as closed.
    void CloseDuringWait();
};

// Runs the loop until the socket reports something, the connection is closed or the deadline
// passes.
class TWaiter {
  public:
    TWaiter(TWaitSlot& slot, QTcpSocket& socket);
    ~TWaiter();
    TWaiter(const TWaiter&) = delete;
    TWaiter& operator=(const TWaiter&) = delete;

    // One turn of the loop, at most MAXMS long; false when the connection was destroyed
    // meanwhile.
    bool Step(const QDeadlineTimer& deadline, qint64 maxMs = -1);

  private:
    TWaitSlot& slot_;
    std::shared_ptr<bool> alive_;
    QEventLoop loop_;
    QTimer timer_;
};

// How a wait for a reply ended.
enum class TWaitEnd { Done, Closed, Dropped, Expired, Cancelled, Destroyed };

// While a wait goes on past its first moments, LOOK is called every LOOKMS (it may let the
// window paint and answer the person); false gives the call up.
using TWaitLook = std::function<bool()>;

// Waits for a reply on SOCKET: READY (which takes what came) is asked after each turn and
// first, and the wait ends Done once it answers true. Otherwise it ends Closed when the
// connection was closed during it, Dropped when the socket is no longer connected, Expired at
// DEADLINE, Cancelled when LOOK (if any) answers false, and Destroyed when the connection was
// destroyed meanwhile (then nothing of it may be touched).
TWaitEnd WaitForReply(TWaitSlot& slot, QTcpSocket& socket, const QDeadlineTimer& deadline,
                      const std::function<bool()>& ready, const TWaitLook& look, int lookMs);

}  // namespace host::net
