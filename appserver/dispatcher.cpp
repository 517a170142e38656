#include "dispatcher.h"

#include <QElapsedTimer>

#include "log.h"
#include "rpc.h"

namespace appserver {

Dispatcher::Dispatcher(const DatabaseTarget& target, const QString& connectionName)
    : module_(target, connectionName) {}

std::string Dispatcher::handle(const QByteArray& line, const QString& client) {
    QElapsedTimer timer;
    timer.start();
    Request request;
    RpcError error;
    std::string reply;
    int rows = -1;
    qsizetype argumentCount = -1;
    if (parseRequest(line, &request, &error)) {
        argumentCount = request.params.size();
        const qsizetype dot = request.method.lastIndexOf(u'.');
        const QString moduleName = dot >= 0 ? request.method.left(dot) : QString();
        const QString method = request.method.mid(dot + 1);
        if (moduleName != EspDeliveryModule::name()) {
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
    const QString method = request.method.isEmpty() ? QStringLiteral("-") : request.method;
    const QString args = argumentCount >= 0 ? QString::number(argumentCount) : QStringLiteral("-");
    logLine(rows >= 0 ? QStringLiteral("call %1 args=%2 rows=%3 ms=%4 client=%5")
                            .arg(method)
                            .arg(args)
                            .arg(rows)
                            .arg(ms, 0, 'f', 2)
                            .arg(client)
                      : QStringLiteral("call %1 args=%2 error=%3 ms=%4 client=%5 (%6)")
                            .arg(method)
                            .arg(args)
                            .arg(error.code)
                            .arg(ms, 0, 'f', 2)
                            .arg(client, error.message));
    // JSON-RPC: a notification gets no reply, even when it failed.
    if (request.notification && error.code != rpc::kParseError &&
        error.code != rpc::kInvalidRequest) {
        return {};
    }
    return reply;
}

}  // namespace appserver
