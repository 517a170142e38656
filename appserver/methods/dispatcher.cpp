#include "dispatcher.h"

#include <charconv>

#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"
#include "appserver/rpc/jsonout.h"
#include "appserver/rpc/rpc.h"
#include "appserver/rpc/text.h"

namespace appserver {

namespace {

// The longest message quoted in an error's log line.
constexpr qsizetype kMaxLoggedMessage = 200;

QString fixedText(int code) {
    const std::string_view text = wire::sessionErrorText(code);
    return fromUtf8(text);
}

void appendMs(std::string& text, double ms) {
    char number[32];
    text.append(number,
                std::to_chars(number, number + sizeof number, ms, std::chars_format::fixed, 2).ptr);
}

double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// What one call leaves in the log.
struct CallRecord {
    const QString& method;
    const wire::Method* row;  // null for a name the server does not serve
    qsizetype argumentCount = -1;
    int rows = -1;          // a data packet's rows; -1 for none
    const RpcError* error;  // null for a success
    double ms = 0;
};

// The common line is written directly: QString::arg's chain cost more than the query. Only a
// successful call is logged unbudgeted, and its method is always one of the server's own names;
// anything else the client wrote goes through logField.
// BUDGET, when given, is the client's: a line it refuses is left out. NOTE ends the line.
std::vector<LogField> callFields(const CallRecord& call, const QString& peer,
                                 const std::string& userField, const Session* session) {
    CallLog log;
    log.peer = peer;
    if (session && session->signedIn) {
        log.user = session->login.toStdString();
        log.branch = session->branch.toStdString();
    } else if (const std::string_view prefix = " user="; userField.rfind(prefix, 0) == 0) {
        log.user = userField.substr(prefix.size());
    }
    log.method = call.method;
    log.ms = call.ms;
    log.errorCode = call.error ? call.error->code : 0;
    log.rows = call.error ? -1 : call.rows;
    return journalFields(log);
}

void logCallOf(const CallRecord& call, const QString& peer, const std::string& userField,
               LogBudget* budget, const char* note = nullptr, const Session* session = nullptr) {
    metrics::recordCall(call.row, call.error ? call.error->code : 0, call.ms);
    if (!logs(LogLevel::Info)) return;
    qint64 suppressed = 0;
    if (budget && !budget->take(&suppressed)) return;
    if (suppressed > 0) {
        logLine(QStringLiteral("client=%1: %2 lines not logged (over its log budget)")
                    .arg(peer)
                    .arg(suppressed));
    }
    std::string text;
    text.reserve(160);  // a call's line: one allocation
    text += "call ";
    if (call.error) {
        text += (call.method.isEmpty() ? QStringLiteral("-") : logToken(call.method)).toStdString();
    } else {
        text += call.method.toStdString();
    }
    text += " args=";
    text += call.argumentCount >= 0 ? std::to_string(call.argumentCount) : std::string("-");
    if (call.error) {
        text += " error=";
        text += std::to_string(call.error->code);
    } else if (call.rows >= 0) {
        text += " rows=";
        text += std::to_string(call.rows);
    }
    text += " ms=";
    appendMs(text, call.ms);
    text += " client=";
    text += peer.toStdString();
    text += userField;
    if (call.error) {
        text += " (";
        text += logField(call.error->message, kMaxLoggedMessage).toStdString();
        text += ")";
    }
    if (note) text += note;
    if (logsToJournal()) {
        logLine(LogLevel::Info, text, callFields(call, peer, userField, session));
    } else {
        logLine(text);
    }
}

void logCall(const CallRecord& call, Caller& caller, bool budgeted) {
    // Whoever has not signed in is anonymous: even its successful calls draw from the budget.
    if (caller.signInRequired && !caller.session.signedIn) budgeted = true;
    logCallOf(call, caller.peer, caller.userField, budgeted ? &caller.log : nullptr, nullptr,
              &caller.session);
}

const wire::Method* findMethod(const QString& name) {
    const wire::Method* methods = wire::Methods();
    for (std::size_t i = 0; i < wire::MethodCount(); ++i) {
        const std::string_view n = methods[i].name;
        if (name == QLatin1String(n.data(), static_cast<qsizetype>(n.size()))) return &methods[i];
    }
    return nullptr;
}

RpcError unknownMethod(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString moduleName = dot >= 0 ? name.left(dot) : QString();
    if (!wire::IsModule(moduleName.toStdString()))
        return {rpc::kMethodNotFound,
                QStringLiteral("Módulo remoto desconhecido: \"") + moduleName + u'"' + u'.'};
    return {rpc::kMethodNotFound, QStringLiteral("Método desconhecido em ") + moduleName +
                                      QStringLiteral(": \"") + name.mid(dot + 1) +
                                      QStringLiteral("\".")};
}

// JSON-RPC: a notification gets no reply, even when it failed.
std::string unlessNotification(bool notification, const RpcError* error, std::string reply) {
    if (notification &&
        (!error || (error->code != rpc::kParseError && error->code != rpc::kInvalidRequest))) {
        return {};
    }
    return reply;
}

}  // namespace

Dispatcher::Dispatcher(const std::shared_ptr<DbPool>& pool, DbExecutor* executor)
    : pool_(pool), executor_(executor), reports_(pool) {}

Dispatcher::Handler Dispatcher::handlerOf(wire::MethodId id) {
    switch (id) {
        case wire::MethodId::SessionInfo:
            return &Dispatcher::sessionInfo;
        case wire::MethodId::SessionLogin:
            return &Dispatcher::sessionLogin;
        case wire::MethodId::GetCompanhia:
        case wire::MethodId::GetDelivery:
            return &Dispatcher::espDelivery;
        case wire::MethodId::GetRows:
        case wire::MethodId::GetLookup:
        case wire::MethodId::OpenRows:
            return &Dispatcher::reportRows;
        case wire::MethodId::NextRows:
        case wire::MethodId::CloseRows:
            return &Dispatcher::openResult;
        case wire::MethodId::OpenQuery:
            return &Dispatcher::namedQuery;
    }
    return nullptr;  // not reached: every MethodId has its case
}

Dispatcher::Handled Dispatcher::handle(const QByteArray& line, Caller& caller) {
    QElapsedTimer timer;
    timer.start();
    Request request;
    Handled handled;
    Step step;
    const wire::Method* method = nullptr;
    qsizetype argumentCount = -1;
    if (parseRequest(line, &request, &step.error)) {
        argumentCount = static_cast<qsizetype>(request.params.size());
        method = findMethod(request.method);
        // Signed out, a client learns nothing of the server's methods but the session's.
        if (caller.signInRequired && !caller.session.signedIn &&
            (!method || method->needsSession)) {
            step.error = {rpc::kNotSignedIn, fixedText(rpc::kNotSignedIn)};
        } else if (!method) {
            step.error = unknownMethod(request.method);
        } else if (request.namedParams) {
            step.error = {rpc::kInvalidParams,
                          QStringLiteral("Os parâmetros devem ser posicionais (uma lista).")};
        } else {
            step = (this->*handlerOf(method->id))(*method, request, caller);
        }
    }
    if (step.signIn) {
        step.signIn->idJson = request.idJson;
        step.signIn->notification = request.notification;
        step.signIn->timer = timer;
        handled.signIn = std::move(step.signIn);
        return handled;
    }
    PendingCall call{request.idJson, request.notification, request.method, method, argumentCount,
                     timer,          std::move(step.work)};
    if (step.outcome) {
        handled.reply = finishCall(call, *step.outcome, caller);
    } else if (call.work && executor_) {
        handled.call = std::move(call);
    } else if (call.work) {
        handled.reply = finishCall(call, runInLine(*pool_, *call.work), caller);
    } else {
        const bool failed = step.error.code != 0;
        handled.reply = failed ? errorResponse(request.idJson, step.error)
                               : resultResponse(request.idJson, step.result);
        logCall({request.method, method, argumentCount, -1, failed ? &step.error : nullptr,
                 msSince(timer)},
                caller, failed || (caller.signInRequired && !caller.session.signedIn));
        handled.reply = unlessNotification(request.notification, failed ? &step.error : nullptr,
                                           std::move(handled.reply));
    }
    return handled;
}

Dispatcher::Step Dispatcher::sessionInfo(const wire::Method& method, const Request& request,
                                         Caller& caller) {
    Step step;
    if (!request.params.empty()) {
        step.error = {rpc::kInvalidParams,
                      fromUtf8(method.name) + QStringLiteral(" não tem parâmetros.")};
    } else {
        step.result = caller.signInRequired ? R"({"auth":"password"})" : R"({"auth":"none"})";
    }
    return step;
}

Dispatcher::Step Dispatcher::sessionLogin(const wire::Method& method, const Request& request,
                                          Caller& caller) {
    Step step;
    if (!caller.signInRequired) {
        step.error = {
            rpc::kMethodNotFound,
            QStringLiteral("Este servidor atende sem entrada de usuário; %1 não se aplica.")
                .arg(fromUtf8(method.name))};
        return step;
    }
    bool texts = request.params.size() == method.paramCount;
    QStringList names;
    for (std::size_t i = 0; i < method.paramCount; ++i) {
        names << fromUtf8(method.params[i].name);
        if (texts && request.params[i].kind != Param::Kind::Text) texts = false;
    }
    if (!texts) {
        step.error = {rpc::kInvalidParams, QStringLiteral("%1 espera %2 parâmetros de texto (%3).")
                                               .arg(fromUtf8(method.name))
                                               .arg(method.paramCount)
                                               .arg(names.join(QStringLiteral(", ")))};
        return step;
    }
    step.signIn.emplace();
    step.signIn->login = request.params[0].text;
    step.signIn->password = request.params[1].text;
    return step;
}

Dispatcher::Step Dispatcher::espDelivery(const wire::Method& method, const Request& request,
                                         Caller& caller) {
    Step step;
    CallOutcome refused;
    step.work = module_.plan(method, request.params, caller.session, &refused);
    if (!step.work)
        step.error = refused.error;
    else
        step.work->retryable = method.retryableRead;
    return step;
}

Dispatcher::Step Dispatcher::reportRows(const wire::Method& method, const Request& request,
                                        Caller& caller) {
    Step step;
    if (method.id == wire::MethodId::OpenRows && caller.results.full()) {
        step.error = tooManyOpenResults();
        return step;
    }
    CallOutcome refused;
    step.work = reports_.plan(caller.session, method, request.params, &refused);
    if (!step.work)
        step.error = refused.error;
    else
        step.work->retryable = method.retryableRead;
    return step;
}

Dispatcher::Step Dispatcher::namedQuery(const wire::Method&, const Request& request,
                                        Caller& caller) {
    Step step;
    CallOutcome refused;
    step.work = queries_.plan(request.params, caller.session, &refused);
    if (!step.work) step.error = refused.error;
    return step;
}

Dispatcher::Step Dispatcher::openResult(const wire::Method& method, const Request& request,
                                        Caller& caller) {
    Step step;
    step.outcome = caller.results.call(method, request.params);
    return step;
}

std::string Dispatcher::refuseLine(const RpcError& error, Caller& caller) {
    logCall({QString(), nullptr, -1, -1, &error, 0}, caller, true);
    return errorResponse("null", error);
}

std::string Dispatcher::finishCall(const PendingCall& call, const CallOutcome& outcome,
                                   Caller& caller) {
    std::string reply;
    RpcError full;
    const RpcError* error = outcome.ok ? nullptr : &outcome.error;
    if (outcome.ok && outcome.open) {
        // OpenRows: the connection keeps the rest; its requests wait while one runs, so the
        // check made before the statement ran still holds.
        if (caller.results.full()) {
            full = tooManyOpenResults();
            error = &full;
        } else {
            reply = resultResponse(call.idJson,
                                   withMore(outcome.result, caller.results.keep(outcome.open)));
        }
    } else if (outcome.ok) {
        reply = resultResponse(call.idJson, outcome.result);
    }
    if (error) reply = errorResponse(call.idJson, *error);
    logCall({call.method, call.row, call.argumentCount, error ? -1 : outcome.rows, error,
             msSince(call.timer)},
            caller, error || (caller.signInRequired && !caller.session.signedIn));
    return unlessNotification(call.notification, error, std::move(reply));
}

void Dispatcher::dropCall(const PendingCall& call, const CallOutcome& outcome, const QString& peer,
                          const std::string& userField) {
    // Unbudgeted: a connection has one call running at a time, so this is one line at most.
    logCallOf({call.method, call.row, call.argumentCount, outcome.ok ? outcome.rows : -1,
               outcome.ok ? nullptr : &outcome.error, msSince(call.timer)},
              peer, userField, nullptr, " (client gone; reply not sent)");
}

std::string Dispatcher::finishSignIn(const PendingSignIn& signIn, const SignInResult& result,
                                     Caller& caller) {
    const wire::Method* row = &wire::MethodOf(wire::MethodId::SessionLogin);
    static const QString method = fromUtf8(row->name);
    std::string reply;
    RpcError error;
    // Whoever signs in now, accepted or not, the results of the one before are not theirs.
    caller.results.closeAll();
    if (result.kind == SignInResult::Kind::Accepted) {
        caller.session = result.session;
        caller.userField = " user=" + logToken(caller.session.login).toStdString();
        JsonOut out;
        out.raw(R"({"login":)").string(caller.session.login);
        out.raw(R"(,"name":)").string(caller.session.name);
        out.raw(R"(,"branch":)").string(caller.session.branch);
        out.raw(R"(,"locked":)").raw(caller.session.locked ? "true" : "false").raw("}");
        reply = resultResponse(signIn.idJson, out.take());
        logCall({method, row, 2, -1, nullptr, msSince(signIn.timer)}, caller, false);
    } else {
        caller.session = Session{};
        caller.userField.clear();
        error = result.kind == SignInResult::Kind::Failed
                    ? result.error
                    : RpcError{rpc::kLoginRefused, fixedText(rpc::kLoginRefused)};
        reply = errorResponse(signIn.idJson, error);
        logCall({method, row, 2, -1, &error, msSince(signIn.timer)}, caller, true);
    }
    return unlessNotification(signIn.notification,
                              result.kind == SignInResult::Kind::Accepted ? nullptr : &error,
                              std::move(reply));
}

}  // namespace appserver
