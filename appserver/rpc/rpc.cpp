#include "rpc.h"

#include <simdjson.h>
#include <sodium.h>

#include <algorithm>
#include <utility>

#include "jsonout.h"
#include "wire/JsonFault.h"

namespace appserver {

namespace {

namespace od = simdjson::ondemand;

struct LineScan {
    int depth = 0;             // how deep arrays and objects nest
    qsizetype controlAt = -1;  // the first raw control character inside a text, or -1
};

// The nesting and the raw control characters of a line, strings told apart from the rest; the
// text need not be valid JSON.
LineScan scanLine(const QByteArray& text) {
    LineScan scan;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            else if (static_cast<unsigned char>(c) < 0x20 && scan.controlAt < 0)
                scan.controlAt = i;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            scan.depth = std::max(scan.depth, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return scan;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every escape of the string token starting at its opening quote is one JSON allows.
// simdjson refuses to unescape a text that holds a UTF-16 surrogate without its pair; when the
// escapes are all well formed, that is the only reason left (the line's UTF-8 and its control
// characters were checked before).
bool escapesWellFormed(const char* quote) {
    for (const char* p = quote + 1; *p != '"'; ++p) {
        if (*p != '\\') continue;
        ++p;
        if (*p == 'u') {
            for (int k = 1; k <= 4; ++k)
                if (!isHex(p[k])) return false;
            p += 4;
        } else if (std::string_view("\"\\/bfnrt").find(*p) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A string token's bytes, quotes included, from its opening quote.
std::string_view stringToken(const char* quote) {
    const char* p = quote + 1;
    while (*p != '"') p += *p == '\\' ? 2 : 1;
    return std::string_view(quote, static_cast<std::size_t>(p + 1 - quote));
}

// A value's own bytes: simdjson's raw token may carry the blanks that follow it.
std::string_view trimmedToken(std::string_view token) {
    while (!token.empty() &&
           std::string_view(" \t\r\n").find(token.back()) != std::string_view::npos)
        token.remove_suffix(1);
    return token;
}

enum class TextRead { Ok, LoneSurrogate, Failed };

// Reads a string value; a lone surrogate is told apart from an error of the grammar.
TextRead readText(od::value& value, std::string_view* text, simdjson::error_code* error) {
    const char* quote = value.raw_json_token().data();
    *error = value.get_string().get(*text);
    if (*error == simdjson::SUCCESS) return TextRead::Ok;
    if (*error == simdjson::STRING_ERROR && escapesWellFormed(quote)) {
        *error = simdjson::SUCCESS;
        return TextRead::LoneSurrogate;
    }
    return TextRead::Failed;
}

// Reads VALUE to its end for the grammar's sake, keeping nothing. Nesting is at most
// kMaxJsonDepth here.
simdjson::error_code skim(od::value value) {
    od::json_type type;
    if (const auto error = value.type().get(type)) return error;
    switch (type) {
        case od::json_type::array: {
            od::array list;
            if (const auto error = value.get_array().get(list)) return error;
            for (auto item : list) {
                od::value element;
                if (auto error = item.get(element)) return error;
                if (auto error = skim(element)) return error;
            }
            return simdjson::SUCCESS;
        }
        case od::json_type::object: {
            od::object object;
            if (const auto error = value.get_object().get(object)) return error;
            for (auto member : object) {
                od::field field;
                if (auto error = std::move(member).get(field)) return error;
                if (auto error = skim(field.value())) return error;
            }
            return simdjson::SUCCESS;
        }
        case od::json_type::number: {
            double number = 0;
            return value.get_double().get(number);
        }
        case od::json_type::string: {
            std::string_view text;
            simdjson::error_code error{};
            readText(value, &text, &error);
            return error;
        }
        case od::json_type::boolean: {
            bool flag = false;
            return value.get_bool().get(flag);
        }
        case od::json_type::null: {
            bool null = false;
            if (const auto error = value.is_null().get(null)) return error;
            return null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
        }
    }
    return simdjson::TAPE_ERROR;
}

// Where in LINE the value in error starts, counted from 1; 0 when the error is not one value's
// (a structure cut short is found where the reader gave up, which says little).
qsizetype positionIn(od::document& document, const char* line, simdjson::error_code error) {
    switch (error) {
        case simdjson::STRING_ERROR:
        case simdjson::NUMBER_ERROR:
        case simdjson::NUMBER_OUT_OF_RANGE:
        case simdjson::T_ATOM_ERROR:
        case simdjson::F_ATOM_ERROR:
        case simdjson::N_ATOM_ERROR:
        case simdjson::INCORRECT_TYPE:
            break;
        default:
            return 0;
    }
    const char* at = nullptr;
    if (document.current_location().get(at) != simdjson::SUCCESS || at == nullptr) return 0;
    return at - line + 1;
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

RpcError parseFault(simdjson::error_code error, qsizetype position) {
    QString message = QStringLiteral("JSON malformado: ") + fromUtf8(wire::jsonFaultText(error));
    if (position > 0) message += QStringLiteral(" (posição %1)").arg(position);
    return {rpc::kParseError, message + u'.'};
}

RpcError invalidRequest(const char* what) {
    return {rpc::kInvalidRequest,
            QStringLiteral("Requisição inválida: ") + QString::fromUtf8(what)};
}

// A line whose value is not a list or object, read for the grammar's sake: simdjson's scalar
// documents are read most strictly inside a list.
simdjson::error_code skimScalar(od::parser& parser, const QByteArray& line) {
    thread_local std::string wrapped;
    wrapped.assign(1, '[').append(line.constData(), static_cast<std::size_t>(line.size()));
    wrapped.push_back(']');
    const std::size_t size = wrapped.size();
    wrapped.resize(size + simdjson::SIMDJSON_PADDING);
    od::document document;
    od::array list;
    if (const auto error = parser.iterate(wrapped.data(), size, wrapped.size()).get(document))
        return error;
    if (const auto error = document.get_array().get(list)) return error;
    int count = 0;
    for (auto item : list) {
        od::value value;
        if (auto error = item.get(value)) return error;
        if (auto error = skim(value)) return error;
        ++count;
    }
    const char* rest = nullptr;
    if (count != 1 || document.current_location().get(rest) == simdjson::SUCCESS)
        return simdjson::TRAILING_CONTENT;
    return simdjson::SUCCESS;
}

// The members of a request object as read; a member given twice counts as its last.
struct Members {
    bool hasId = false, hasVersion = false, hasMethod = false, hasParams = false;
    od::json_type idType{};
    std::string_view idToken;
    bool idLoneSurrogate = false;
    bool versionIs20 = false;
    bool methodIsText = false, methodLoneSurrogate = false;
    QString method;
    od::json_type paramsType{};
    std::vector<Param> params;
};

simdjson::error_code readParams(od::value value, Members* m) {
    m->params.clear();
    if (const auto error = value.type().get(m->paramsType)) return error;
    if (m->paramsType != od::json_type::array) return skim(value);
    od::array list;
    if (const auto error = value.get_array().get(list)) return error;
    for (auto item : list) {
        od::value element;
        if (auto error = item.get(element)) return error;
        od::json_type type;
        if (auto error = element.type().get(type)) return error;
        Param param;
        if (type == od::json_type::string) {
            std::string_view text;
            simdjson::error_code error{};
            switch (readText(element, &text, &error)) {
                case TextRead::Ok:
                    param.kind = Param::Kind::Text;
                    param.text = fromUtf8(text);
                    break;
                case TextRead::LoneSurrogate:
                    param.kind = Param::Kind::LoneSurrogateText;
                    break;
                case TextRead::Failed:
                    return error;
            }
        } else if (type == od::json_type::number) {
            if (auto error = element.get_double().get(param.number)) return error;
            param.kind = Param::Kind::Number;
        } else if (auto error = skim(element)) {
            return error;
        }
        m->params.push_back(std::move(param));
    }
    return simdjson::SUCCESS;
}

simdjson::error_code readMember(std::string_view key, od::value value, Members* m) {
    if (key == "id") {
        m->hasId = true;
        m->idLoneSurrogate = false;
        if (const auto error = value.type().get(m->idType)) return error;
        m->idToken = trimmedToken(value.raw_json_token());
        if (m->idType == od::json_type::string) {
            std::string_view text;
            simdjson::error_code error{};
            m->idLoneSurrogate = readText(value, &text, &error) == TextRead::LoneSurrogate;
            return error;
        }
        return skim(value);
    }
    if (key == "jsonrpc") {
        m->hasVersion = true;
        m->versionIs20 = false;
        od::json_type type;
        if (const auto error = value.type().get(type)) return error;
        if (type != od::json_type::string) return skim(value);
        std::string_view text;
        simdjson::error_code error{};
        m->versionIs20 = readText(value, &text, &error) == TextRead::Ok && text == "2.0";
        return error;
    }
    if (key == "method") {
        m->hasMethod = true;
        m->methodIsText = m->methodLoneSurrogate = false;
        m->method.clear();
        od::json_type type;
        if (const auto error = value.type().get(type)) return error;
        if (type != od::json_type::string) return skim(value);
        std::string_view text;
        simdjson::error_code error{};
        switch (readText(value, &text, &error)) {
            case TextRead::Ok:
                m->methodIsText = true;
                m->method = fromUtf8(text);
                break;
            case TextRead::LoneSurrogate:
                m->methodLoneSurrogate = true;
                break;
            case TextRead::Failed:
                break;
        }
        return error;
    }
    if (key == "params") {
        m->hasParams = true;
        return readParams(value, m);
    }
    return skim(value);
}

// A member's name. One simdjson cannot unescape for a lone surrogate is none of ours.
simdjson::error_code readKey(od::field& field, std::string_view* key) {
    const char* quote = field.key().raw() - 1;
    const auto error = field.unescaped_key().get(*key);
    if (error == simdjson::STRING_ERROR && escapesWellFormed(quote)) {
        *key = stringToken(quote);  // quotes included: it cannot equal a plain name
        return simdjson::SUCCESS;
    }
    return error;
}

// What is checked on a line before it is parsed: the parser's own nesting limit lies far
// deeper, and it does not say where a control character is. MAXDEPTH counts a batch's own level.
bool checkLine(const QByteArray& line, int maxDepth, RpcError* error) {
    if (!simdjson::validate_utf8(line.constData(), static_cast<std::size_t>(line.size()))) {
        *error = {rpc::kParseError, QStringLiteral("Requisição inválida: o texto não é UTF-8.")};
        return false;
    }
    const LineScan scan = scanLine(line);
    if (scan.depth > maxDepth) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: listas e objetos aninhados além de %1 "
                                 "níveis.")
                      .arg(kMaxJsonDepth)};
        return false;
    }
    if (scan.controlAt >= 0) {
        *error = parseFault(simdjson::UNESCAPED_CHARS, scan.controlAt + 1);
        return false;
    }
    return true;
}

// The thread's parser, and LINE copied with the padding it reads past the end.
struct ThreadParser {
    od::parser parser;
    std::string padded;

    simdjson::error_code iterate(const QByteArray& line, od::document* document) {
        const auto size = static_cast<std::size_t>(line.size());
        padded.assign(line.constData(), size);
        padded.resize(size + simdjson::SIMDJSON_PADDING);
        return parser.iterate(padded.data(), size, padded.size()).get(*document);
    }
};

ThreadParser& threadParser() {
    thread_local ThreadParser parser;
    return parser;
}

bool isBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The values of the JSON array LINE, already checked to be one: split at its top-level commas.
void splitArray(const QByteArray& line, qsizetype open, std::vector<QByteArray>* values) {
    int depth = 0;
    bool inString = false;
    qsizetype start = open + 1;
    const auto push = [&](qsizetype end) {
        while (start < end && isBlankByte(line.at(start))) ++start;
        while (end > start && isBlankByte(line.at(end - 1))) --end;
        values->push_back(line.mid(start, end - start));
    };
    for (qsizetype i = open + 1; i < line.size(); ++i) {
        const char c = line.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            push(i);
            start = i + 1;
        } else if (c == ']') {
            push(i);
            return;
        }
    }
}

}  // namespace

void wipeParsedLine() {
    std::string& padded = threadParser().padded;
    sodium_memzero(padded.data(), padded.size());
}

bool parseRequest(const QByteArray& line, Request* request, RpcError* error) {
    *request = Request();
    if (!checkLine(line, kMaxJsonDepth, error)) return false;
    ThreadParser& thread = threadParser();
    od::parser& parser = thread.parser;
    const std::string& padded = thread.padded;
    od::document document;
    od::json_type type;
    if (const auto e = thread.iterate(line, &document)) {
        *error = parseFault(e, 0);
        return false;
    }
    const auto fail = [&](simdjson::error_code e) {
        *error = parseFault(e, positionIn(document, padded.data(), e));
        return false;
    };
    if (const auto e = document.type().get(type)) return fail(e);
    // The whole line is read before anything in it is judged: a line that is not JSON is a
    // parse error wherever its fault lies.
    Members m;
    if (type == od::json_type::object) {
        od::object object;
        if (const auto e = document.get_object().get(object)) return fail(e);
        for (auto member : object) {
            od::field field;
            std::string_view key;
            if (auto e = std::move(member).get(field)) return fail(e);
            if (auto e = readKey(field, &key)) return fail(e);
            if (auto e = readMember(key, field.value(), &m)) return fail(e);
        }
    } else if (type == od::json_type::array) {
        od::value value;
        if (const auto e = document.get_value().get(value)) return fail(e);
        if (const auto e = skim(value)) return fail(e);
    }
    if (type == od::json_type::object || type == od::json_type::array) {
        const char* rest = nullptr;
        if (document.current_location().get(rest) == simdjson::SUCCESS)
            return fail(simdjson::TRAILING_CONTENT);
    } else if (const auto e = skimScalar(parser, line)) {
        *error = parseFault(e, 0);
        return false;
    }

    if (type != od::json_type::object) {
        *error =
            invalidRequest(type == od::json_type::array
                               ? "esperava um objeto JSON-RPC (um lote não cabe dentro de outro)."
                               : "esperava um objeto JSON-RPC.");
        return false;
    }
    request->notification = !m.hasId;
    if (m.hasId) {
        if (m.idType != od::json_type::string && m.idType != od::json_type::number &&
            m.idType != od::json_type::null) {
            *error = invalidRequest("\"id\" deve ser texto, número ou null.");
            return false;
        }
        if (m.idLoneSurrogate) {
            // Echoed, it would be a reply no client could read as text.
            *error = invalidRequest(
                "\"id\" contém um caractere inválido (um substituto UTF-16 "
                "isolado).");
            return false;
        }
        request->idJson.assign(m.idToken);
    }
    if (!m.hasVersion || !m.versionIs20) {
        *error = invalidRequest("\"jsonrpc\" deve ser \"2.0\".");
        return false;
    }
    if (m.methodLoneSurrogate) {
        *error = invalidRequest(
            "\"method\" contém um caractere inválido (um substituto UTF-16 "
            "isolado).");
        return false;
    }
    if (!m.hasMethod || !m.methodIsText) {
        *error = invalidRequest("\"method\" deve ser texto.");
        return false;
    }
    request->method = std::move(m.method);
    if (m.hasParams) {
        if (m.paramsType == od::json_type::array) {
            request->params = std::move(m.params);
        } else if (m.paramsType == od::json_type::object) {
            request->namedParams = true;
        } else {
            *error = invalidRequest("\"params\" deve ser uma lista.");
            return false;
        }
    }
    return true;
}

BatchRead readBatch(const QByteArray& line, std::vector<QByteArray>* calls, RpcError* error) {
    calls->clear();
    qsizetype open = 0;
    while (open < line.size() && isBlankByte(line.at(open))) ++open;
    if (open == line.size() || line.at(open) != '[') return BatchRead::NotBatch;
    if (!checkLine(line, kMaxJsonDepth + 1, error)) return BatchRead::Refused;
    ThreadParser& thread = threadParser();
    od::document document;
    if (const auto e = thread.iterate(line, &document)) {
        *error = parseFault(e, 0);
        return BatchRead::Refused;
    }
    const auto fail = [&](simdjson::error_code e) {
        *error = parseFault(e, positionIn(document, thread.padded.data(), e));
        return BatchRead::Refused;
    };
    // The whole line is read first: a batch that is not JSON gets one parse error, and none of
    // its calls runs.
    od::array list;
    if (const auto e = document.get_array().get(list)) return fail(e);
    int count = 0;
    for (auto item : list) {
        od::value value;
        if (auto e = item.get(value)) return fail(e);
        if (auto e = skim(value)) return fail(e);
        ++count;
    }
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS)
        return fail(simdjson::TRAILING_CONTENT);
    if (count == 0) {
        *error = invalidRequest("lote vazio; um lote deve ter ao menos uma chamada.");
        return BatchRead::Refused;
    }
    if (count > kMaxBatchCalls) {
        *error = {rpc::kInvalidRequest,
                  QStringLiteral("Requisição inválida: lote de %1 chamadas; o máximo é %2 por "
                                 "lote. Divida as chamadas em lotes menores.")
                      .arg(count)
                      .arg(kMaxBatchCalls)};
        return BatchRead::Refused;
    }
    calls->reserve(static_cast<std::size_t>(count));
    splitArray(line, open, calls);
    return BatchRead::Calls;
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
