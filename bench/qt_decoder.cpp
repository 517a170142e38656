/*
 * Turns one JSON-RPC reply line into a host::TServerReply by way of Qt's document tree. The line
 * passes the host's own text check, then Qt's parser, then the match of its id, and only then is
 * it read as an error or as a data packet. A packet's field list is decoded before its rows,
 * because each row value is checked against the field at the same position. Whatever is refused on
 * the way ends in an exception, so a caller gets a whole reply or none. No state is kept between
 * calls.
 */
#include "qt_decoder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <climits>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "host/net/JsonRpc.h"

namespace bench {

namespace {

using host::TFieldType;

// Does not return, so the code after a check that calls it can rely on the condition checked.
[[noreturn]] void malformed(const std::string& what) {
    throw std::runtime_error(what);
}

// Asks twice with different defaults, because a single default could also be the real value. 7
// gives 7 and 7 and is accepted; 1.5 gives 0 and 1 and is refused. On refusal out keeps its old
// value.
bool wholeNumber(const QJsonValue& v, std::int64_t& out) {
    if (!v.isDouble()) return false;
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    if (a != b) return false;  // not representable: the default came back
    out = a;
    return true;
}

// The match is exact, case included. When ok comes back false the returned type is only a filler
// and must not be used.
TFieldType fieldType(const QString& name, bool& ok) {
    ok = true;
    if (name == QLatin1String("string")) return TFieldType::ftString;
    if (name == QLatin1String("datetime")) return TFieldType::ftDateTime;
    if (name == QLatin1String("integer")) return TFieldType::ftInteger;
    if (name == QLatin1String("float")) return TFieldType::ftFloat;
    if (name == QLatin1String("boolean")) return TFieldType::ftBoolean;
    ok = false;
    return TFieldType::ftString;
}

host::TVariant decodeValue(const QJsonValue& v, const host::TPacketField& f) {
    // Null is accepted for a field of any type, so this test has to come before the type checks.
    if (v.isNull()) return std::monostate{};
    switch (f.type) {
        case TFieldType::ftString:
            if (!v.isString()) malformed(f.name + ": not a text");
            return v.toString().toStdString();
        case TFieldType::ftDateTime:
            if (!v.isDouble() || !std::isfinite(v.toDouble())) malformed(f.name + ": not a date");
            return host::TDateValue{v.toDouble()};
        case TFieldType::ftInteger: {
            std::int64_t n = 0;
            if (!wholeNumber(v, n)) malformed(f.name + ": not a whole number");
            return n;
        }
        case TFieldType::ftFloat:
            if (!v.isDouble() || !std::isfinite(v.toDouble())) malformed(f.name + ": not a number");
            return v.toDouble();
        case TFieldType::ftBoolean:
            if (!v.isBool()) malformed(f.name + ": not a Boolean");
            return v.toBool();
    }
    // Not reached for fields built by decodePacket, which admits only the five types handled
    // above.
    return std::monostate{};
}

host::TDataPacket decodePacket(const QJsonValue& result) {
    // Qt's conversions give an empty object or array for a value of another kind, so the kinds are
    // tested separately below; without that, a wrong kind would pass as an empty packet.
    const QJsonObject obj = result.toObject();
    const QJsonValue fields = obj.value(QLatin1String("fields"));
    const QJsonValue rows = obj.value(QLatin1String("rows"));
    if (!result.isObject() || !fields.isArray() || !rows.isArray()) malformed("not a packet");
    host::TDataPacket packet;
    std::set<QString> names;
    const QJsonArray fa = fields.toArray();
    packet.fields.reserve(static_cast<std::size_t>(fa.size()));
    for (const QJsonValue& fv : fa) {
        const QJsonObject fo = fv.toObject();
        const QJsonValue name = fo.value(QLatin1String("name"));
        const QJsonValue type = fo.value(QLatin1String("type"));
        const QJsonValue size = fo.value(QLatin1String("size"));
        if (!fv.isObject() || !name.isString() || name.toString().isEmpty())
            malformed("a field without a name");
        // Names are compared in lower case, so "Code" and "CODE" clash, while the packet keeps the
        // spelling received.
        if (!names.insert(name.toString().toLower()).second) malformed("a field given twice");
        host::TPacketField f;
        f.name = name.toString().toStdString();
        bool known = false;
        if (type.isString()) f.type = fieldType(type.toString(), known);
        // Catches both a type that is not a text and a text that names no known type, since known
        // stays false in either case.
        if (!known) malformed(f.name + ": unknown type");
        // A missing size leaves the field's default in place; a null one is present, and is
        // refused as not whole. The range is tested before the cast to int, which could otherwise
        // change the value.
        if (!size.isUndefined()) {
            std::int64_t n = 0;
            if (!wholeNumber(size, n) || n < 0 || n > INT_MAX) malformed(f.name + ": bad size");
            f.size = static_cast<int>(n);
        }
        packet.fields.push_back(std::move(f));
    }
    const QJsonArray ra = rows.toArray();
    packet.rows.reserve(static_cast<std::size_t>(ra.size()));
    for (const QJsonValue& rv : ra) {
        const QJsonArray row = rv.toArray();
        // Equal lengths keep the field index in the loop below within bounds.
        if (!rv.isArray() || static_cast<std::size_t>(row.size()) != packet.fields.size())
            malformed("a row that does not match the fields");
        std::vector<host::TVariant> values;
        values.reserve(packet.fields.size());
        for (qsizetype c = 0; c < row.size(); ++c)
            values.push_back(decodeValue(row[c], packet.fields[static_cast<std::size_t>(c)]));
        packet.rows.push_back(std::move(values));
    }
    return packet;
}

}  // namespace

host::TServerReply decodeReplyWithQt(std::string_view line, long long id) {
    if (const std::string problem = host::net::CheckJsonText(line); !problem.empty())
        malformed(problem);
    QJsonParseError err{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &err);
    if (err.error != QJsonParseError::NoError) malformed(err.errorString().toStdString());
    const QJsonObject obj = doc.object();
    std::int64_t n = 0;
    // A missing id is refused here too, because an undefined value is not a number.
    if (!doc.isObject() || !wholeNumber(obj.value(QLatin1String("id")), n) || n != id)
        malformed("not the reply to this request");
    host::TServerReply reply;
    // The presence of the key decides, not its value: "error":null takes this branch and is
    // refused for want of a code. A missing message just gives an empty text.
    if (obj.contains(QLatin1String("error"))) {
        const QJsonObject eo = obj.value(QLatin1String("error")).toObject();
        std::int64_t code = 0;
        if (!wholeNumber(eo.value(QLatin1String("code")), code) || code < INT_MIN || code > INT_MAX)
            malformed("an error without a code");
        reply.errorCode = static_cast<int>(code);
        reply.errorMessage = eo.value(QLatin1String("message")).toString().toStdString();
        return reply;
    }
    reply.ok = true;
    reply.packet = decodePacket(obj.value(QLatin1String("result")));
    return reply;
}

}  // namespace bench
