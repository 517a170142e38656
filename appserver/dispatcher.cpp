/*
 * Carries one request from JSON text to reply text. handle parses the line, splits the method name
 * at its last dot, calls reports_ or module_, and wraps the result or the error with the request's
 * id. Both paths then meet to write one log line, after which a notification's reply is dropped.
 */
#include "dispatcher.h"

#include <QElapsedTimer>
#include <charconv>

#include "log.h"
#include "rpc.h"

namespace appserver {

Dispatcher::Dispatcher(const DatabaseTarget& target, const QString& connectionName)
    : module_(target, connectionName),
      reports_(target, connectionName + QStringLiteral("-reports")) {}

std::string Dispatcher::handle(const QByteArray& line, const QString& client) {
    QElapsedTimer timer;
    timer.start();
    Request request;
    RpcError error;
    std::string reply;
    // Below zero means not known: rows stays -1 unless a call succeeds, which picks the log form
    // below, and argumentCount stays -1 when the line did not parse and is logged as "-".
    int rows = -1;
    qsizetype argumentCount = -1;
    if (parseRequest(line, &request, &error)) {
        argumentCount = static_cast<qsizetype>(request.params.size());
        // The last dot divides the name: "A.B.C" is method C of module A.B. Without a dot the
        // index is -1, so the module is empty and mid(0) takes the whole name.
        const qsizetype dot = request.method.lastIndexOf(u'.');
        const QString moduleName = dot >= 0 ? request.method.left(dot) : QString();
        const QString method = request.method.mid(dot + 1);
        if (moduleName == ReportRowsModule::name() && ReportRowsModule::hasMethod(method) &&
            !request.namedParams) {
            // Until the connection's session reaches here, every caller counts as free.
            const ReportRowsModule::Outcome outcome =
                reports_.call(Session{}, method, request.params);
            if (outcome.ok) {
                rows = outcome.rows;
                reply = resultResponse(request.idJson, outcome.result);
            } else {
                error = outcome.error;
            }
        } else if (moduleName != EspDeliveryModule::name()) {
            error = {rpc::kMethodNotFound,
                     QStringLiteral("Módulo remoto desconhecido: \"%1\".").arg(moduleName)};
        } else if (!EspDeliveryModule::hasMethod(method)) {
            error = {rpc::kMethodNotFound,
                     QStringLiteral("Método desconhecido em %1: \"%2\".").arg(moduleName, method)};
        } else if (request.namedParams) {
            error = {rpc::kInvalidParams,
                     QStringLiteral("Os parâmetros devem ser posicionais (uma lista).")};
        } else {
            const EspDeliveryModule::Outcome outcome = module_.call(method, request.params);
            if (outcome.ok) {
                rows = outcome.rows;
                reply = resultResponse(request.idJson, outcome.result);
            } else {
                error = outcome.error;
            }
        }
    }
    if (reply.empty()) reply = errorResponse(request.idJson, error);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (rows >= 0) {
        // The common line written directly: QString::arg's chain cost more than the query.
        // The method is one of the module's own names here, so nothing in it could have been
        // taken for a place-holder.
        char number[32];
        std::string text = "call ";
        text += request.method.toStdString();
        text += " args=";
        text += std::to_string(argumentCount);
        text += " rows=";
        text += std::to_string(rows);
        text += " ms=";
        // 1234567 ns make 1.234567 ms, written as 1.23. to_chars puts no terminating zero, so its
        // end pointer marks where the text stops.
        text.append(
            number,
            std::to_chars(number, number + sizeof number, ms, std::chars_format::fixed, 2).ptr);
        text += " client=";
        text += client.toStdString();
        logLine(text);
    } else {
        const QString method = request.method.isEmpty() ? QStringLiteral("-") : request.method;
        const QString args =
            argumentCount >= 0 ? QString::number(argumentCount) : QStringLiteral("-");
        // The client and the message go in with a single arg call, so a "%1" inside the message is
        // left as text.
        logLine(QStringLiteral("call %1 args=%2 error=%3 ms=%4 client=%5 (%6)")
                    .arg(method)
                    .arg(args)
                    .arg(error.code)
                    .arg(ms, 0, 'f', 2)
                    .arg(client, error.message));
    }
    // JSON-RPC: a notification gets no reply, even when it failed.
    if (request.notification && error.code != rpc::kParseError &&
        error.code != rpc::kInvalidRequest) {
        // Empty means nothing is to be sent. A parse error or an invalid request is answered all
        // the same, since such a line cannot be relied on to have been a notification.
        return {};
    }
    return reply;
}

}  // namespace appserver
