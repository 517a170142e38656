#pragma once

#include <QHostAddress>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "admission.h"
#include "appserver/db/database.h"
#include "appserver/db/dbcall.h"
#include "appserver/db/dbpool.h"
#include "appserver/users/signin.h"
#include "peers.h"

namespace appserver {

class TlsContext;

// What every I/O thread holds its clients to.
struct ClientLimits {
    // Clients served at once, over all threads; one more is told so and closed.
    int maxClients = 1024;
    // A client that has not completed a request line this long after connecting or after its
    // last reply is closed; bytes of an unfinished line do not count as activity.
    int idleTimeoutMs = 10 * 60 * 1000;
    // Every method but the session's needs a signed-in user (false: --auth none).
    bool signInRequired = true;
    // A client that has not signed in this long after connecting or after a refused sign-in is
    // closed; a held refusal counts, the password check itself does not.
    int signInTimeoutMs = 10 * 1000;
    // Connections held at once from one client address; one more is told so and closed.
    int maxPerAddress = 64;
    // Each connection starts with a balancer's PROXY header (v1 or v2), which gives the
    // client's address; one without it within kProxyHeaderMs is closed.
    bool proxyProtocol = false;
    static constexpr int kProxyHeaderMs = 3000;
    // The balancers' networks: a connection from any other peer is refused before its header.
    QList<QPair<QHostAddress, int>> proxyFrom;
    // Refused sign-ins on one connection after which it is closed, once the last reply is sent.
    static constexpr int kMaxSignInFailures = 5;
};

// The I/O threads: each has its own epoll loop (eventloop.h) and its own clients, read with recv
// and answered with send on non-blocking sockets. On SQLite a thread takes a database connection
// of the server's pool for each call (at most target.connections over all threads) and answers
// every request on the thread that read it, with no hand-off on the way; a slow one (a long list,
// a lock wait) delays only the other clients of its own thread. On PostgreSQL a call's statement
// is handed to the executor's threads, which pipeline the calls of every I/O thread over the same
// capped connections. Sign-ins are handed off too: their password check goes to the checker's
// threads. What is handed off comes back through the loop's queue (EventLoop::post). A client's
// requests are answered in order (the next waits while one is handed off), and one that sends
// faster than it reads is held back by TCP; one that stalls mid-line holds up nobody.
class WorkerPool {
  public:
    WorkerPool(const DatabaseTarget& target, int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Set before the first socket is handed over.
    void setLimits(const ClientLimits& limits);
    // Set before the first socket is handed over: every client then speaks TLS with CONTEXT,
    // which outlives the pool. Null (the default) serves plain TCP.
    void setTls(const TlsContext* context);
    // Hands an accepted socket (non-blocking) to the next thread, round-robin, through that
    // thread's queue; the pool owns it from here. Called by one thread, the listener's.
    void adopt(int fd);
    // Closes every client, on its own thread; returns once all are closed.
    void dropClients();
    // Stops taking new clients and lets each finish: the requests already read are answered,
    // then the client is closed once its last reply is sent. DRAINED runs (on some I/O thread)
    // when no client is left.
    void drain(std::function<void()> drained);
    // Clients served now, over all threads.
    int clients() const { return served_.load(std::memory_order_relaxed); }
    // Drops every client and ends the threads.
    void stop();

    class Loop;

    // Threads that check sign-ins for every I/O thread.
    static constexpr int kSignInThreads = 2;

  private:
    std::shared_ptr<DbPool> db_;
    ClientLimits limits_;
    PeerTable peers_{ClientLimits{}.maxPerAddress};
    SignInChecker checker_;
    std::unique_ptr<DbExecutor> executor_;  // PostgreSQL's statements; none on SQLite
    // Clients not refused, over all threads.
    std::atomic<int> served_{0};
    SlotLedger ledger_;
    const TlsContext* tls_ = nullptr;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::size_t next_ = 0;
    std::atomic<int> loopsDraining_{0};
    std::function<void()> drained_;
};

}  // namespace appserver
