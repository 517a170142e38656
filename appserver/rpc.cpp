#include "rpc.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <algorithm>

#include "jsonout.h"

namespace appserver {

namespace {

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

// How deep arrays and objects nest, strings skipped; the text need not be valid JSON.
int nestingDepth(const QByteArray& text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Serialises a JSON-RPC id (string, number or null) exactly as it came.
std::string idToJson(const QJsonValue& id) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2).toStdString();
}

}  // namespace

bool parseRequest(const QByteArray& line, Request* request, RpcError* error) {
    request->idJson = "null";
    if (!isValidUtf8(line)) {
        *error = {rpc::kParseError, QStringLiteral("Requisição inválida: o texto não é UTF-8.")};
        return false;
    }
    // Checked before parsing: the parser's own limit lies far deeper.
    if (nestingDepth(line) > kMaxJsonDepth) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: listas e objetos aninhados além de %1 "
                                 "níveis.")
                      .arg(kMaxJsonDepth)};
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt parses only objects and arrays at the top; a lone JSON value is
        // well-formed but not a request.
        QJsonParseError wrappedError{};
        QJsonDocument::fromJson('[' + line + ']', &wrappedError);
        if (wrappedError.error == QJsonParseError::NoError) {
            *error = {rpc::kInvalidRequest,
                      QStringLiteral("Requisição inválida: esperava um objeto JSON-RPC.")};
        } else {
            *error = {rpc::kParseError, QStringLiteral("JSON malformado: %1 (posição %2).")
                                            .arg(parseError.errorString())
                                            .arg(parseError.offset)};
        }
        return false;
    }
    if (!document.isObject()) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: esperava um objeto JSON-RPC (lotes não "
                                 "são aceitos).")};
        return false;
    }
    const QJsonObject object = document.object();
    const auto id = object.constFind(QLatin1String("id"));
    if (id != object.constEnd()) {
        if (!id->isString() && !id->isDouble() && !id->isNull()) {
            *error = {rpc::kInvalidRequest,
                      QStringLiteral("Requisição inválida: \"id\" deve ser texto, número ou "
                                     "null.")};
            return false;
        }
        request->idJson = idToJson(*id);
    }
    request->notification = id == object.constEnd();
    if (object.value(QLatin1String("jsonrpc")) != QLatin1String("2.0")) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"jsonrpc\" deve ser \"2.0\".")};
        return false;
    }
    const QJsonValue method = object.value(QLatin1String("method"));
    if (!method.isString()) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"method\" deve ser texto.")};
        return false;
    }
    request->method = method.toString();
    const QJsonValue params = object.value(QLatin1String("params"));
    if (params.isArray()) {
        request->params = params.toArray();
    } else if (params.isObject()) {
        request->namedParams = true;
    } else if (!params.isUndefined()) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"params\" deve ser uma lista.")};
        return false;
    }
    return true;
}

std::string errorResponse(const std::string& idJson, const RpcError& error) {
    JsonOut out;
    out.raw(R"({"jsonrpc":"2.0","id":)")
        .raw(idJson)
        .raw(R"(,"error":{"code":)")
        .integer(error.code)
        .raw(R"(,"message":)")
        .string(error.message)
        .raw("}}\n");
    return out.take();
}

std::string resultResponse(const std::string& idJson, const std::string& resultJson) {
    std::string out;
    out.reserve(resultJson.size() + idJson.size() + 40);
    out.append(R"({"jsonrpc":"2.0","id":)").append(idJson).append(R"(,"result":)");
    out.append(resultJson).append("}\n");
    return out;
}

}  // namespace appserver
