/*
 * Blocks a caller in a nested Qt event loop until its reply is in or the wait has to end.
 * WaitForReply tests its end conditions, lets TWaiter run one turn of the loop, and tests again.
 * Socket signals, the timer and CloseDuringWait merely quit the loop; the reason is worked out
 * afterwards from the slot, the socket and the deadline.
 */
#include "Wait.h"

#include <QSslSocket>
#include <algorithm>

namespace host::net {

void TWaitSlot::CloseDuringWait() {
    if (!loop) return;
    closedDuringWait = true;
    loop->quit();
}

TWaiter::TWaiter(TWaitSlot& slot, QTcpSocket& socket) : slot_(slot), alive_(slot.alive) {
    slot_.loop = &loop_;
    slot_.closedDuringWait = false;
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &loop_, &QEventLoop::quit);
    QObject::connect(&socket, &QIODevice::readyRead, &loop_, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop_, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop_, &QEventLoop::quit);
    if (auto* tls = qobject_cast<QSslSocket*>(&socket))
        QObject::connect(tls, &QSslSocket::encrypted, &loop_, &QEventLoop::quit);
}

TWaiter::~TWaiter() {
    // The slot belongs to the connection, so it is written only while that still exists.
    if (*alive_) slot_.loop = nullptr;
}

bool TWaiter::Step(const QDeadlineTimer& deadline, qint64 maxMs) {
    // An expired deadline has 0 ms left and is raised to 1. With 5000 ms left and maxMs 200 the
    // turn lasts at most 200 ms; with maxMs -1, 5000.
    qint64 ms = std::max<qint64>(1, deadline.remainingTime());
    if (maxMs > 0) ms = std::min(ms, maxMs);
    timer_.start(static_cast<int>(ms));
    loop_.exec(QEventLoop::ExcludeUserInputEvents);
    if (!*alive_) return false;
    timer_.stop();
    return true;
}

TWaitEnd WaitForReply(TWaitSlot& slot, QTcpSocket& socket, const QDeadlineTimer& deadline,
                      const std::function<bool()>& ready, const TWaitLook& look, int lookMs) {
    // A copy of its own, because the slot may be gone after any turn or look.
    const std::shared_ptr<bool> alive = slot.alive;
    TWaiter waiter(slot, socket);
    for (;;) {
        // Asked first, so a reply that arrived just before a close, drop or timeout still counts
        // as Done.
        if (ready()) return TWaitEnd::Done;
        if (slot.closedDuringWait) return TWaitEnd::Closed;
        if (socket.state() != QAbstractSocket::ConnectedState) return TWaitEnd::Dropped;
        if (deadline.hasExpired()) return TWaitEnd::Expired;
        if (!waiter.Step(deadline, look ? lookMs : -1)) return TWaitEnd::Destroyed;
        if (!look) continue;
        // The look may let the window answer input: a handler may close or destroy the
        // connection meanwhile.
        const bool goOn = look();
        if (!*alive) return TWaitEnd::Destroyed;
        if (!goOn) return TWaitEnd::Cancelled;
    }
}

}  // namespace host::net
