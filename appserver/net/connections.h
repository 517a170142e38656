#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "admission.h"
#include "appserver/db/dbcall.h"
#include "appserver/db/dbpool.h"
#include "appserver/methods/dispatcher.h"
#include "appserver/ops/log.h"
#include "appserver/ops/logbudget.h"
#include "appserver/users/signin.h"
#include "eventloop.h"
#include "peers.h"

namespace appserver {

struct ClientLimits;
class TlsContext;

// The clients of one I/O thread, with that thread's dispatcher. Created, used and destroyed on
// the thread of LOOP only; other threads reach it through LOOP.post. Each client's life is one
// state (State), changed in one place (enter); its admission (admission.h), its balancer's PROXY
// header (proxyintake.h) and its TLS (tlslink.h) are pieces of their own.
class Connections {
  public:
    Connections(EventLoop& loop, const std::shared_ptr<DbPool>& db, DbExecutor* executor,
                const ClientLimits& limits, std::atomic<int>& served, PeerTable& peers,
                SlotLedger& ledger, SignInChecker& checker, const TlsContext* const& tls);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    void adopt(int fd);
    void dropAll();
    // Lets every client with a request in flight finish, closes the others at once, then calls
    // DRAINED once none is left.
    void drain(std::function<void()> drained);

  private:
    enum class State;
    struct Batch;
    struct Client;

    // Null once the client has gone.
    Client* find(quint64 id);
    Client* track(int fd, const QString& peer, State initial);
    // Every change of a client's state, and what each one does.
    void enter(Client& client, State next);
    void refuse(Client& client, const Refusal& refusal);
    void note(Client& client, LogLevel level, const QString& line);
    void ready(quint64 id, std::uint32_t events);
    void readSocket(Client& client);
    void take(Client& client, std::string_view bytes);
    void takeStream(Client& client, std::string_view bytes);
    // The client its balancer's header names, admitted for its address or refused.
    void admitProxied(Client& client);
    void pump(Client& client);
    void answerLine(Client& client, const QByteArray& line);
    void answerNextOfBatch(Client& client);
    void answer(Client& client, Dispatcher::Handled handled);
    // The one way out for an answer (empty: none): alone, or as its batch's next element.
    void reply(Client& client, const std::string& text);
    std::string batchPiece(Client& client, std::string_view text, bool last);
    void nextTurn(Client& client);
    void write(Client& client, std::string_view bytes);
    void send(Client& client, std::string_view bytes);
    void flush(Client& client);
    // The events the client needs watched now: it is read from while its buffer has room (or
    // while it closes), watched for room to write while replies wait.
    void watchFor(Client& client);
    void allSent(Client& client);
    void finishClosing(Client& client);
    void endIfDrained(Client& client);
    void checkDrained();
    void rejectOversized(Client& client);
    void closeIdle(quint64 id);
    // Writes REPLY as the client's last word, then closes once it has gone out.
    void sayLastWord(Client& client, const std::string& reply);
    void failTls(Client& client);
    void startSignIn(Client& client, PendingSignIn signIn);
    void queueSignIn(quint64 id, const std::shared_ptr<PendingSignIn>& pending);
    void finishSignIn(quint64 id, const PendingSignIn& signIn, const SignInResult& result);
    void replySignIn(quint64 id, const std::string& reply);
    void closeNotSignedIn(quint64 id);
    void pushOut(quint64 id);
    void startCall(Client& client, PendingCall call);
    void finishCall(quint64 id, const PendingCall& call, const CallOutcome& outcome,
                    const QString& peer, const std::string& userField);

    EventLoop& loop_;
    Dispatcher dispatcher_;
    DbExecutor* executor_;  // PostgreSQL's statements; null on SQLite
    const ClientLimits& limits_;
    Admission admission_;
    PeerTable& peers_;
    SignInChecker& checker_;
    // Set before the first client comes (WorkerPool::setTls); null serves plain TCP.
    const TlsContext* const& tlsContext_;
    // Says each kReportMs what the log budgets left out.
    std::unique_ptr<EventLoop::Timer> reportTimer_;
    int refused_ = 0;  // refused clients lingering on this thread
    bool draining_ = false;
    std::function<void()> drained_;
    std::unordered_map<quint64, std::unique_ptr<Client>> clients_;
    // Dropped this round: the events and timers at hand may still name them.
    std::vector<std::unique_ptr<Client>> gone_;
    quint64 nextId_ = 1;
    std::unique_ptr<char[]> scratch_;
};

}  // namespace appserver
