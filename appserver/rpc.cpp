#include "rpc.h"

#include <simdjson.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "jsonout.h"

namespace appserver {

namespace {

bool isValidUtf8(const QByteArray& bytes) {
    // Requests are nearly always plain ASCII: no decoder, no copy.
    if (std::all_of(bytes.cbegin(), bytes.cend(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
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

// The general path, Qt's parser: every request the quick path leaves alone comes here, and its
// replies (error messages with Qt's wording and offsets included) are the reference.
bool parseWithQt(const QByteArray& line, Request* request, RpcError* error) {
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
        const QJsonArray list = params.toArray();
        request->params.reserve(static_cast<std::size_t>(list.size()));
        for (const QJsonValue& value : list) {
            Param param;
            if (value.isString()) {
                param.kind = Param::Kind::Text;
                param.text = value.toString();
            } else if (value.isDouble()) {
                param.kind = Param::Kind::Number;
                param.number = value.toDouble();
            }
            request->params.push_back(std::move(param));
        }
    } else if (params.isObject()) {
        request->namedParams = true;
    } else if (!params.isUndefined()) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"params\" deve ser uma lista.")};
        return false;
    }
    return true;
}

// A JSON-RPC id written back exactly as Qt would write it, or false when only Qt can tell.
bool quickIdJson(const simdjson::dom::element& id, std::string* out) {
    using simdjson::dom::element_type;
    switch (id.type()) {
        case element_type::NULL_VALUE:
            *out = "null";
            return true;
        case element_type::INT64:
            // Qt keeps a whole number that fits 64 bits as an integer and writes its digits.
            *out = std::to_string(int64_t(id));
            return true;
        case element_type::STRING: {
            const std::string_view text(id);
            const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
                return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
            });
            if (plain) {
                out->assign(1, '"').append(text).push_back('"');
            } else {
                *out = idToJson(QJsonValue(
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
            }
            return true;
        }
        default:
            return false;  // a fraction, a huge number or a wrong type
    }
}

// Whether Qt reads every number in VALUE as simdjson did. Qt refuses a number that underflows
// ("1e-320", "1e-400") as illegal, where simdjson reads a tiny or zero double; such requests, and
// any fraction equal to zero, are left to Qt. Nesting is at most kMaxJsonDepth here.
bool numbersAsQtReadsThem(const simdjson::dom::element& value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::DOUBLE: {
            const double number(value);
            return std::fabs(number) >= std::numeric_limits<double>::min();
        }
        case element_type::ARRAY:
            for (const simdjson::dom::element item : simdjson::dom::array(value))
                if (!numbersAsQtReadsThem(item)) return false;
            return true;
        case element_type::OBJECT:
            for (const simdjson::dom::key_value_pair member : simdjson::dom::object(value))
                if (!numbersAsQtReadsThem(member.value)) return false;
            return true;
        default:
            return true;
    }
}

// Most members a request object may have for the quick path to look for duplicates itself.
constexpr std::size_t kQuickMembers = 8;

enum class Quick { Parsed, Failed, LeftToQt };

// The quick path, simdjson's DOM parser: stricter than Qt's (it refuses lone surrogate escapes,
// unescaped control characters, "1.", "01", numbers that overflow), so whatever it accepts Qt
// accepts with the same values, but for numbers that underflow; the checks below are Qt's
// path's, in the same order. What it refuses, and the few shapes where Qt's reading could differ
// (an underflowing number, a repeated member, an id that is not a whole number, a text or null),
// go to Qt's path.
Quick parseQuick(const QByteArray& line, Request* request, RpcError* error) {
    namespace dom = simdjson::dom;
    thread_local dom::parser parser;
    thread_local std::string padded;
    const auto size = static_cast<std::size_t>(line.size());
    padded.assign(line.constData(), size);
    padded.resize(size + simdjson::SIMDJSON_PADDING);
    dom::element document;
    if (parser.parse(padded.data(), size, false).get(document) != simdjson::SUCCESS)
        return Quick::LeftToQt;
    dom::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) return Quick::LeftToQt;
    if (object.size() > kQuickMembers || !numbersAsQtReadsThem(document)) return Quick::LeftToQt;
    dom::element id, version, method, params;
    bool hasId = false, hasVersion = false, hasMethod = false, hasParams = false;
    for (auto a = object.begin(); a != object.end(); ++a) {
        const std::string_view key = a.key();
        for (auto b = object.begin(); b != a; ++b)
            if (b.key() == key) return Quick::LeftToQt;  // Qt keeps the last one
        if (key == "id") {
            id = a.value();
            hasId = true;
        } else if (key == "jsonrpc") {
            version = a.value();
            hasVersion = true;
        } else if (key == "method") {
            method = a.value();
            hasMethod = true;
        } else if (key == "params") {
            params = a.value();
            hasParams = true;
        }
    }
    if (hasId && !quickIdJson(id, &request->idJson)) return Quick::LeftToQt;
    request->notification = !hasId;
    std::string_view text;
    if (!hasVersion || version.get_string().get(text) != simdjson::SUCCESS || text != "2.0") {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"jsonrpc\" deve ser \"2.0\".")};
        return Quick::Failed;
    }
    if (!hasMethod || method.get_string().get(text) != simdjson::SUCCESS) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"method\" deve ser texto.")};
        return Quick::Failed;
    }
    request->method = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (!hasParams) return Quick::Parsed;
    dom::array list;
    if (params.get_array().get(list) == simdjson::SUCCESS) {
        request->params.reserve(list.size());
        for (const dom::element value : list) {
            Param param;
            if (value.get_string().get(text) == simdjson::SUCCESS) {
                param.kind = Param::Kind::Text;
                param.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            } else if (value.is_number()) {
                param.kind = Param::Kind::Number;
                param.number = double(value);
            }
            request->params.push_back(std::move(param));
        }
    } else if (params.is_object()) {
        request->namedParams = true;
    } else {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: \"params\" deve ser uma lista.")};
        return Quick::Failed;
    }
    return Quick::Parsed;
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
    switch (parseQuick(line, request, error)) {
        case Quick::Parsed:
            return true;
        case Quick::Failed:
            return false;
        case Quick::LeftToQt:
            break;
    }
    *request = Request();
    return parseWithQt(line, request, error);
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
