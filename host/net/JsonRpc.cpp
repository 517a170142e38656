#include "JsonRpc.h"

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"
#include "wire/ControlText.h"
#include "wire/JsonFault.h"
#include "wire/NumberText.h"
#include "wire/PacketSchema.h"

namespace host::net {

namespace {

bool IsCont(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t left = s.size() - i;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && IsCont(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !IsCont(at(1)) || !IsCont(at(2))) return 0;
        if (c == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && at(1) > 0x9F) return 0;  // encoded surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !IsCont(at(1)) || !IsCont(at(2)) || !IsCont(at(3))) return 0;
        if (c == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && at(1) > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape whose 'u' is at s[i], or -1.
int EscapeUnit(std::string_view s, std::size_t i) {
    if (i + 4 >= s.size()) return -1;
    int v = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
        const int h = HexValue(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

[[noreturn]] void Malformed(const std::string& what) {
    throw EMalformedReply(what);
}

std::string Thousands(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

void CheckRowsCost(std::size_t rows, std::size_t fields, std::size_t lineBytes) {
    const std::uint64_t cost = PacketRowsCost(rows, fields, lineBytes);
    if (cost <= static_cast<std::uint64_t>(kMaxReplyRowsBytes)) return;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    throw EReplyTooLarge("a resposta traz " + Thousands(rows) + " linhas de " +
                         std::to_string(fields) + " campos, que ocupariam cerca de " +
                         Thousands((cost + kMiB - 1) / kMiB) +
                         " MiB de memória, mais que o limite de " +
                         std::to_string(kMaxReplyRowsBytes / kMiB) + " MiB");
}

std::string RowAt(std::size_t row, const TPacketField& f) {
    return "linha " + std::to_string(row + 1) + ", campo " + f.name;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string s) {
    for (char& c : s) c = AsciiLower(c);
    return s;
}

bool SameAsciiName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// Up to this many fields a name is looked for among the earlier ones; beyond, in a set, so
// that a reply of very many fields costs no more than its length.
constexpr std::size_t kFewFields = 32;

}  // namespace

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string CheckJsonText(std::string_view s) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = Utf8SequenceLength(s, i);
            if (n == 0) return "o texto não é UTF-8 válido (byte " + std::to_string(i + 1) + ")";
            i += n;
            continue;
        }
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\' && i + 1 < s.size()) {
                ++i;
                if (s[i] == 'u') {
                    const int unit = EscapeUnit(s, i);
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return "o texto tem um substituto UTF-16 isolado (byte " +
                               std::to_string(i) + ")";
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // A high surrogate must be followed at once by "\u" and a low one.
                        const std::size_t next = i + 5;
                        const int low = next + 1 < s.size() && s[next] == '\\' && s[next + 1] == 'u'
                                            ? EscapeUnit(s, next + 1)
                                            : -1;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return "o texto tem um substituto UTF-16 isolado (byte " +
                                   std::to_string(i) + ")";
                        i = next + 1;  // the low surrogate's 'u'; its digits are skipped below
                    }
                }
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return "o texto aninha listas e objetos além de " + std::to_string(kMaxJsonDepth) +
                       " níveis";
        } else if (c == ']' || c == '}') {
            --depth;
        }
        ++i;
    }
    return {};
}

void AppendJsonString(std::string& out, std::string_view s) {
    if (!IsValidUtf8(s))
        throw EConvertError(
            "Texto com UTF-8 inválido não pode ser enviado ao servidor de aplicação.");
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void AppendJsonNumber(std::string& out, double v) {
    if (!std::isfinite(v))
        throw EConvertError(
            "Um número infinito ou indefinido não pode ser enviado ao servidor de aplicação.");
    wire::appendShortestNumber(out, v);
}

std::string EncodeRequest(std::int64_t id, const std::string& method,
                          const std::vector<TVariant>& args) {
    std::string out;
    out.reserve(64 + method.size() + args.size() * 16);
    out += R"({"jsonrpc":"2.0","id":)";
    out += std::to_string(id);
    out += R"(,"method":)";
    AppendJsonString(out, method);
    out += R"(,"params":[)";
    bool first = true;
    for (const TVariant& a : args) {
        if (!first) out.push_back(',');
        first = false;
        std::visit(
            [&out](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    out += "null";
                else if constexpr (std::is_same_v<T, std::string>)
                    AppendJsonString(out, v);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    out += std::to_string(v);
                else if constexpr (std::is_same_v<T, double>)
                    AppendJsonNumber(out, v);
                else if constexpr (std::is_same_v<T, TDateValue>)
                    AppendJsonNumber(out, v.value);
                else if constexpr (std::is_same_v<T, bool>)
                    out += v ? "true" : "false";
            },
            a);
    }
    out += "]}\n";
    return out;
}

namespace {

namespace dom = simdjson::dom;

bool IsNumber(const dom::element& v) {
    const auto t = v.type();
    return t == dom::element_type::INT64 || t == dom::element_type::UINT64 ||
           t == dom::element_type::DOUBLE;
}

double NumberOf(const dom::element& v) {
    switch (v.type()) {
        case dom::element_type::INT64:
            return static_cast<double>(int64_t(v));
        case dom::element_type::UINT64:
            return static_cast<double>(uint64_t(v));
        default:
            return double(v);
    }
}

// A whole number that fits an int64, or false; 3.0 counts as 3, as it does for Qt.
bool WholeNumber(const dom::element& v, std::int64_t& out) {
    switch (v.type()) {
        case dom::element_type::INT64:
            out = int64_t(v);
            return true;
        case dom::element_type::DOUBLE: {
            const double d = double(v);
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d)
                return false;
            out = static_cast<std::int64_t>(d);
            return true;
        }
        default:
            return false;  // UINT64 holds only values beyond int64
    }
}

// The member KEY of OBJ, or false when absent.
bool Member(const dom::object& obj, std::string_view key, dom::element& out) {
    return obj.at_key(key).get(out) == simdjson::SUCCESS;
}

// Appends the value of a packet's cell to its row, built in place.
void AppendValue(std::vector<TVariant>& out, const dom::element& v, const TPacketField& f,
                 std::size_t row) {
    if (v.is_null()) {
        out.emplace_back();
        return;
    }
    switch (f.type) {
        case TFieldType::ftString: {
            std::string_view text;
            if (v.get_string().get(text) != simdjson::SUCCESS)
                Malformed(RowAt(row, f) + ": esperava um texto ou null");
            out.emplace_back(std::in_place_type<std::string>, text);
            return;
        }
        case TFieldType::ftDateTime: {
            if (!IsNumber(v) || !std::isfinite(NumberOf(v)))
                Malformed(RowAt(row, f) + ": esperava uma data (número OLE Automation) ou null");
            out.emplace_back(TDateValue{NumberOf(v)});
            return;
        }
        case TFieldType::ftInteger: {
            std::int64_t n = 0;
            if (!WholeNumber(v, n))
                Malformed(RowAt(row, f) + ": esperava um número inteiro ou null");
            out.emplace_back(n);
            return;
        }
        case TFieldType::ftFloat:
            if (!IsNumber(v) || !std::isfinite(NumberOf(v)))
                Malformed(RowAt(row, f) + ": esperava um número ou null");
            out.emplace_back(NumberOf(v));
            return;
        case TFieldType::ftBoolean: {
            bool b = false;
            if (v.get_bool().get(b) != simdjson::SUCCESS)
                Malformed(RowAt(row, f) + ": esperava true, false ou null");
            out.emplace_back(b);
            return;
        }
    }
    out.emplace_back();
}

TDataPacket DecodePacket(const dom::element& result, std::size_t lineBytes) {
    dom::object obj;
    if (result.get_object().get(obj) != simdjson::SUCCESS)
        Malformed("o resultado não é um pacote de dados (um objeto com \"fields\" e \"rows\")");
    dom::element fieldsValue, rowsValue;
    dom::array fa, ra;
    if (!Member(obj, wire::kPacketFields, fieldsValue) ||
        fieldsValue.get_array().get(fa) != simdjson::SUCCESS)
        Malformed("o pacote de dados não tem a lista \"fields\"");
    if (!Member(obj, wire::kPacketRows, rowsValue) ||
        rowsValue.get_array().get(ra) != simdjson::SUCCESS)
        Malformed("o pacote de dados não tem a lista \"rows\"");

    TDataPacket packet;
    // Room for the usual few fields only: a long list may still be refused at its first entry.
    packet.fields.reserve(std::min<std::size_t>(fa.size(), kFewFields));
    std::set<std::string> names;
    std::size_t i = 0;
    for (const dom::element fv : fa) {
        ++i;
        auto at = [i] { return "campo " + std::to_string(i); };
        dom::object fo;
        if (fv.get_object().get(fo) != simdjson::SUCCESS)
            Malformed(at() + " do pacote não é um objeto");
        dom::element name, type, size;
        std::string_view nameText;
        if (!Member(fo, wire::kFieldName, name) ||
            name.get_string().get(nameText) != simdjson::SUCCESS || nameText.empty())
            Malformed(at() + " do pacote não tem nome");
        TPacketField f;
        f.name = std::string(nameText);
        const bool twice =
            fa.size() <= kFewFields
                ? std::any_of(packet.fields.begin(), packet.fields.end(),
                              [&](const TPacketField& e) { return SameAsciiName(e.name, f.name); })
                : !names.insert(AsciiLower(f.name)).second;
        if (twice) Malformed("o campo " + f.name + " aparece duas vezes no pacote");
        std::optional<TFieldType> known;
        std::string_view typeText;
        if (Member(fo, wire::kFieldType, type) &&
            type.get_string().get(typeText) == simdjson::SUCCESS)
            known = wire::fieldTypeFromName(typeText);
        if (!known)
            Malformed("o campo " + f.name + " tem um tipo desconhecido (esperava " +
                      std::string(wire::kFieldTypeNamesText) + ")");
        f.type = *known;
        if (Member(fo, wire::kFieldSize, size)) {
            std::int64_t n = 0;
            if (!WholeNumber(size, n) || n < 0 || n > INT_MAX)
                Malformed("o campo " + f.name + " tem um tamanho inválido");
            f.size = static_cast<int>(n);
        }
        packet.fields.push_back(std::move(f));
    }

    const std::size_t width = packet.fields.size();
    CheckRowsCost(ra.size(), width, lineBytes);
    packet.rows.reserve(ra.size());
    std::size_t r = 0;
    for (const dom::element rv : ra) {
        dom::array row;
        if (rv.get_array().get(row) != simdjson::SUCCESS)
            Malformed("a linha " + std::to_string(r + 1) + " do pacote não é uma lista");
        if (row.size() != width)
            Malformed("a linha " + std::to_string(r + 1) + " tem " + std::to_string(row.size()) +
                      " valores, mas o pacote declara " + std::to_string(width) + " campos");
        std::vector<TVariant> values;
        values.reserve(width);
        std::size_t c = 0;
        for (const dom::element v : row) AppendValue(values, v, packet.fields[c++], r);
        packet.rows.push_back(std::move(values));
        ++r;
    }
    return packet;
}

// One parser per thread keeps its buffers from call to call; one grown by a very long reply is
// given back at once rather than held for the life of the thread.
constexpr std::size_t kKeptParserCapacity = 8 << 20;

// A result that is an object of plain values, in the order the server wrote them.
std::vector<std::pair<std::string, TVariant>> DecodeMembers(const dom::element& result) {
    dom::object obj;
    if (result.get_object().get(obj) != simdjson::SUCCESS) Malformed("o resultado não é um objeto");
    std::vector<std::pair<std::string, TVariant>> out;
    for (const auto field : obj) {
        const dom::element v = field.value;
        TVariant value;
        std::int64_t n = 0;
        std::string_view text;
        bool flag = false;
        if (v.is_null())
            value = std::monostate{};
        else if (v.get_string().get(text) == simdjson::SUCCESS)
            value = std::string(text);
        else if (v.get_bool().get(flag) == simdjson::SUCCESS)
            value = flag;
        else if (v.type() == dom::element_type::INT64 && WholeNumber(v, n))
            value = n;
        else if (IsNumber(v))
            value = NumberOf(v);
        else
            Malformed("o valor \"" + std::string(field.key) + "\" do resultado não é simples");
        out.emplace_back(std::string(field.key), std::move(value));
    }
    return out;
}

// What a reply line holds, read in one pass without building anything: its JSON elements
// (brackets, separators, strings, other values), and, where it is a data packet, its rows (arrays
// opened at the fourth level, in the packet's "rows") and its fields (objects opened at the
// fourth level, in "fields").
struct TLineShape {
    TJsonCounts counts;
    std::uint64_t rows = 0;
    std::uint64_t fields = 0;
};

TLineShape ShapeOf(std::string_view line) {
    TLineShape shape;
    TJsonCounts& n = shape.counts;
    bool inString = false, escaped = false, valueNext = true;
    int depth = 0;
    for (const char c : line) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                ++n.strings;
                valueNext = false;
                break;
            case '[':
            case '{':
                ++n.brackets;
                if (++depth == 4) ++(c == '[' ? shape.rows : shape.fields);
                valueNext = true;
                break;
            case ']':
            case '}':
                ++n.brackets;
                --depth;
                valueNext = false;
                break;
            case ',':
            case ':':
                ++n.separators;
                valueNext = true;
                break;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                break;
            default:
                if (valueNext) ++n.scalars;  // a number, true, false or null starts
                valueNext = false;
                break;
        }
    }
    return shape;
}

// Refuses, before the line is parsed, a reply whose decoding would pass kMaxReplyRowsBytes:
// the parse itself (ParseCost), or, for a data packet, the rows it would build.
void CheckDecodingCost(std::string_view line, TResultShape shape) {
    const TLineShape seen = ShapeOf(line);
    if (shape == TResultShape::Packet && seen.fields > 0)
        CheckRowsCost(seen.rows, seen.fields, line.size());
    const std::uint64_t cost = ReplyParseCost(line.size(), seen.counts);
    if (cost <= static_cast<std::uint64_t>(kMaxReplyRowsBytes)) return;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const TJsonCounts& n = seen.counts;
    throw EReplyTooLarge(
        "a resposta traz " + Thousands(n.brackets + n.separators + n.strings + n.scalars) +
        " elementos JSON, que ocupariam cerca de " + Thousands((cost + kMiB - 1) / kMiB) +
        " MiB de memória ao serem lidos, mais que o limite de " +
        std::to_string(kMaxReplyRowsBytes / kMiB) + " MiB");
}

TDecodedLine DecodeWithSimdjson(std::string_view line, std::int64_t id, TResultShape shape) {
    CheckDecodingCost(line, shape);
    thread_local std::unique_ptr<dom::parser> parser;
    if (!parser) {
        parser = std::make_unique<dom::parser>();
        // Deeper nesting is refused as the text check refuses it; growing keeps the depth.
        if (parser->allocate(simdjson::SIMDJSON_PADDING, kMaxJsonDepth) != simdjson::SUCCESS)
            throw std::bad_alloc();
    }
    struct Shrink {
        std::unique_ptr<dom::parser>& parser;
        ~Shrink() {
            if (parser->capacity() > kKeptParserCapacity) parser.reset();
        }
    } shrink{parser};

    dom::element doc;
    if (const auto error = parser->parse(line.data(), line.size()).get(doc);
        error != simdjson::SUCCESS) {
        // The text's own fault first, as it was always told.
        if (const std::string problem = CheckJsonText(line); !problem.empty()) Malformed(problem);
        Malformed("o texto não é JSON (" + std::string(wire::jsonFaultText(error)) + ")");
    }
    dom::object obj;
    if (doc.get_object().get(obj) != simdjson::SUCCESS)
        Malformed("a resposta não é um objeto JSON");

    dom::element idv;
    if (!Member(obj, "id", idv)) Malformed("a resposta não tem \"id\"");
    TDecodedLine out;
    if (!idv.is_null()) {
        std::int64_t n = 0;
        if (!WholeNumber(idv, n) || n != id) return out;  // a reply to another request
    }

    dom::element version, result, error;
    std::string_view versionText;
    if (Member(obj, "jsonrpc", version) &&
        (version.get_string().get(versionText) != simdjson::SUCCESS || versionText != "2.0"))
        Malformed("a resposta não é JSON-RPC 2.0 (\"jsonrpc\" deve ser \"2.0\")");
    const bool hasResult = Member(obj, "result", result);
    const bool hasError = Member(obj, "error", error);
    if (hasResult && hasError) Malformed("a resposta tem \"result\" e \"error\" ao mesmo tempo");
    if (!hasResult && !hasError) Malformed("a resposta não tem \"result\" nem \"error\"");
    if (idv.is_null() && !hasError) Malformed("a resposta tem \"id\" nulo sem \"error\"");

    out.ours = true;
    if (hasError) {
        dom::object eo;
        if (error.get_object().get(eo) != simdjson::SUCCESS)
            Malformed("o \"error\" da resposta não é um objeto");
        dom::element code, message;
        std::int64_t n = 0;
        if (!Member(eo, "code", code) || !WholeNumber(code, n) || n < INT_MIN || n > INT_MAX)
            Malformed("o \"error\" da resposta não tem um \"code\" inteiro");
        std::string_view text;
        if (!Member(eo, "message", message) || message.get_string().get(text) != simdjson::SUCCESS)
            Malformed("o \"error\" da resposta não tem \"message\"");
        out.reply.ok = false;
        out.reply.errorCode = static_cast<int>(n);
        // A hostile server's message could reorder what the clerk reads, or fill the box.
        out.reply.errorMessage = wire::shownServerText(text);
        return out;
    }
    out.reply.ok = true;
    bool done = false;
    if (shape == TResultShape::Done) {
        if (result.get_bool().get(done) != simdjson::SUCCESS || !done)
            Malformed("o resultado deveria ser true");
    } else if (shape == TResultShape::Members)
        out.reply.members = DecodeMembers(result);
    else
        out.reply.packet = DecodePacket(result, line.size());
    // A page of a report's rows (Report.OpenRows, NextRows): "more" names the result whose next
    // page the server keeps.
    dom::object packet;
    dom::element more;
    if (shape == TResultShape::Packet && result.get_object().get(packet) == simdjson::SUCCESS &&
        Member(packet, "more", more)) {
        std::int64_t n = 0;
        if (!WholeNumber(more, n) || n < 1)
            Malformed("o \"more\" do pacote não é um número inteiro positivo");
        out.reply.members.emplace_back("more", n);
    }
    return out;
}

}  // namespace

std::uint64_t PacketRowsCost(std::size_t rows, std::size_t fields, std::size_t lineBytes) {
    // A row is a vector of values in its own heap block (a block costs about 16 bytes more).
    constexpr std::uint64_t kBlock = 16;
    const std::uint64_t row = sizeof(std::vector<TVariant>) + kBlock + fields * sizeof(TVariant);
    return static_cast<std::uint64_t>(rows) * row + lineBytes;
}

std::uint64_t ReplyParseCost(std::size_t lineBytes, const TJsonCounts& n) {
    // simdjson's padded copy of the text and its buffer of strings, a byte each per byte of the
    // line; an index of 4 bytes per element; a tape word of 8 per bracket and per string, two
    // per other value (a number takes two).
    const std::uint64_t elements = n.brackets + n.separators + n.strings + n.scalars;
    return 2ull * lineBytes + 4 * elements + 8 * (n.brackets + n.strings) + 16 * n.scalars + 64 +
           simdjson::SIMDJSON_PADDING;
}

TDecodedLine DecodeReplyLine(std::string_view line, std::int64_t id, TResultShape shape) {
    // simdjson checks the whole text as it parses: UTF-8, the escapes (it refuses a lone
    // surrogate) and, with the parser's depth, the nesting. So the text is read once; the text
    // check runs only on a line it refused, to tell what is wrong in the same words as ever.
    return DecodeWithSimdjson(line, id, shape);
}

}  // namespace host::net
