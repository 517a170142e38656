#include "dispatcher.h"

#include <charconv>

#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"
#include "appserver/rpc/jsonout.h"
#include "appserver/rpc/rpc.h"

namespace appserver {

namespace {

const QString kSessionModule = QStringLiteral("Session");

// The longest message quoted in an error's log line.
constexpr qsizetype kMaxLoggedMessage = 200;

QString fixedText(int code) {
    const std::string_view text = wire::sessionErrorText(code);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    qsizetype argumentCount = -1;
    int rows = -1;          // a data packet's rows; -1 for none
    const RpcError* error;  // null for a success
    double ms = 0;
};

// The common line is written directly: QString::arg's chain cost more than the query. Only a
// successful call is logged unbudgeted, and its method is always one of the server's own names;
// anything else the client wrote goes through logField.
// BUDGET, when given, is the client's: a line it refuses is left out. NOTE ends the line.
void logCallOf(const CallRecord& call, const QString& peer, const std::string& userField,
               LogBudget* budget, const char* note = nullptr) {
    metrics::recordCall(call.method, call.error ? call.error->code : 0, call.ms);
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
    logLine(text);
}

void logCall(const CallRecord& call, Caller& caller, bool budgeted) {
    logCallOf(call, caller.peer, caller.userField, budgeted ? &caller.log : nullptr);
}

bool textParams(const std::vector<Param>& params, std::size_t count) {
    if (params.size() != count) return false;
    for (const Param& p : params) {
        if (p.kind != Param::Kind::Text) return false;
    }
    return true;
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

Dispatcher::Handled Dispatcher::handle(const QByteArray& line, Caller& caller) {
    QElapsedTimer timer;
    timer.start();
    Request request;
    RpcError error;
    Handled handled;
    std::string& reply = handled.reply;
    qsizetype argumentCount = -1;
    std::unique_ptr<DbWork> work;  // a module's call that passed its checks
    CallOutcome refused;
    if (parseRequest(line, &request, &error)) {
        argumentCount = static_cast<qsizetype>(request.params.size());
        const qsizetype dot = request.method.lastIndexOf(u'.');
        const QString moduleName = dot >= 0 ? request.method.left(dot) : QString();
        const QString method = request.method.mid(dot + 1);
        if (moduleName == kSessionModule && method == QLatin1String("Info")) {
            if (request.namedParams || !request.params.empty()) {
                error = {rpc::kInvalidParams, QStringLiteral("Session.Info não tem parâmetros.")};
            } else {
                reply =
                    resultResponse(request.idJson, caller.signInRequired ? R"({"auth":"password"})"
                                                                         : R"({"auth":"none"})");
            }
        } else if (moduleName == kSessionModule && method == QLatin1String("Login")) {
            if (!caller.signInRequired) {
                error = {rpc::kMethodNotFound,
                         QStringLiteral("Este servidor atende sem entrada de usuário; "
                                        "Session.Login não se aplica.")};
            } else if (request.namedParams || !textParams(request.params, 2)) {
                error = {rpc::kInvalidParams,
                         QStringLiteral("Session.Login espera 2 parâmetros de texto (login, "
                                        "senha).")};
            } else {
                PendingSignIn signIn;
                signIn.idJson = request.idJson;
                signIn.notification = request.notification;
                signIn.login = request.params[0].text;
                signIn.password = request.params[1].text;
                signIn.timer = timer;
                handled.signIn = std::move(signIn);
                return handled;
            }
        } else if (caller.signInRequired && !caller.session.signedIn) {
            error = {rpc::kNotSignedIn, fixedText(rpc::kNotSignedIn)};
        } else if (moduleName == ReportRowsModule::name() &&
                   (method == QLatin1String("NextRows") || method == QLatin1String("CloseRows")) &&
                   !request.namedParams) {
            const PendingCall call{request.idJson, request.notification,
                                   request.method, argumentCount,
                                   timer,          nullptr};
            reply = finishCall(call, caller.results.call(method, request.params), caller);
            return handled;
        } else if (moduleName == ReportRowsModule::name() && ReportRowsModule::hasMethod(method) &&
                   !request.namedParams) {
            if (method == QLatin1String("OpenRows") && caller.results.full()) {
                error = tooManyOpenResults();
            } else {
                work = reports_.plan(caller.session, method, request.params, &refused);
                if (!work) error = refused.error;
            }
        } else if (moduleName != EspDeliveryModule::name()) {
            error = {rpc::kMethodNotFound,
                     QStringLiteral("Módulo remoto desconhecido: \"") + moduleName + u'"' + u'.'};
        } else if (!EspDeliveryModule::hasMethod(method)) {
            error = {rpc::kMethodNotFound, QStringLiteral("Método desconhecido em ") + moduleName +
                                               QStringLiteral(": \"") + method +
                                               QStringLiteral("\".")};
        } else if (request.namedParams) {
            error = {rpc::kInvalidParams,
                     QStringLiteral("Os parâmetros devem ser posicionais (uma lista).")};
        } else {
            work = module_.plan(method, request.params, caller.session, &refused);
            if (!work) error = refused.error;
        }
    }
    if (work) {
        PendingCall call{request.idJson, request.notification, request.method, argumentCount,
                         timer,          std::move(work)};
        if (executor_) {
            handled.call = std::move(call);
            return handled;
        }
        reply = finishCall(call, runInLine(*pool_, *call.work), caller);
        return handled;
    }
    const bool failed = reply.empty();
    if (failed) reply = errorResponse(request.idJson, error);
    logCall({request.method, argumentCount, -1, failed ? &error : nullptr, msSince(timer)}, caller,
            failed || (caller.signInRequired && !caller.session.signedIn));
    reply = unlessNotification(request.notification, failed ? &error : nullptr, std::move(reply));
    return handled;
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
    logCall(
        {call.method, call.argumentCount, error ? -1 : outcome.rows, error, msSince(call.timer)},
        caller, error || (caller.signInRequired && !caller.session.signedIn));
    return unlessNotification(call.notification, error, std::move(reply));
}

void Dispatcher::dropCall(const PendingCall& call, const CallOutcome& outcome, const QString& peer,
                          const std::string& userField) {
    // Unbudgeted: a connection has one call running at a time, so this is one line at most.
    logCallOf({call.method, call.argumentCount, outcome.ok ? outcome.rows : -1,
               outcome.ok ? nullptr : &outcome.error, msSince(call.timer)},
              peer, userField, nullptr, " (client gone; reply not sent)");
}

std::string Dispatcher::finishSignIn(const PendingSignIn& signIn, const SignInResult& result,
                                     Caller& caller) {
    static const QString method = QStringLiteral("Session.Login");
    std::string reply;
    RpcError error;
    if (result.kind == SignInResult::Kind::Accepted) {
        caller.session = result.session;
        caller.userField = " user=" + logToken(caller.session.login).toStdString();
        JsonOut out;
        out.raw(R"({"login":)").string(caller.session.login);
        out.raw(R"(,"name":)").string(caller.session.name);
        out.raw(R"(,"branch":)").string(caller.session.branch);
        out.raw(R"(,"locked":)").raw(caller.session.locked ? "true" : "false").raw("}");
        reply = resultResponse(signIn.idJson, out.take());
        logCall({method, 2, -1, nullptr, msSince(signIn.timer)}, caller, false);
    } else {
        caller.session = Session{};
        caller.userField.clear();
        error = result.kind == SignInResult::Kind::Failed
                    ? result.error
                    : RpcError{rpc::kLoginRefused, fixedText(rpc::kLoginRefused)};
        reply = errorResponse(signIn.idJson, error);
        logCall({method, 2, -1, &error, msSince(signIn.timer)}, caller, true);
    }
    return unlessNotification(signIn.notification,
                              result.kind == SignInResult::Kind::Accepted ? nullptr : &error,
                              std::move(reply));
}

}  // namespace appserver
