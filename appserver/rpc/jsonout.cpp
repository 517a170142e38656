/*
 * Builds JSON text by appending to one buffer, each call returning the object so that calls can be
 * chained. Values are escaped or formatted here, but commas and closing brackets between calls are
 * left to the caller.
 */
#include "jsonout.h"

#include <charconv>
#include <cmath>

#include "wire/NumberText.h"

namespace appserver {

JsonOut& JsonOut::string(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return string(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

namespace {

// The bytes a JSON string cannot hold as they are.
constexpr bool escaped(unsigned char u) {
    // Bytes from 0x80 up are not listed, so UTF-8 sequences pass through unchanged; the input must
    // already be valid UTF-8.
    return u < 0x20 || u == '"' || u == '\\';
}

}  // namespace

JsonOut& JsonOut::string(std::string_view utf8) {
    static const char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    for (;;) {
        // Runs of plain bytes go in whole: most texts are one run.
        const char* run = p;
        while (p != end && !escaped(static_cast<unsigned char>(*p))) ++p;
        out_.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char c = *p++;
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
            case '\\':
                out_.push_back('\\');
                out_.push_back(c);
                break;
            case '\n':
                out_.append("\\n");
                break;
            case '\r':
                out_.append("\\r");
                break;
            case '\t':
                out_.append("\\t");
                break;
            default:
                out_.append("\\u00");
                out_.push_back(kHex[u >> 4]);
                out_.push_back(kHex[u & 0xF]);
        }
    }
    out_.push_back('"');
    return *this;
}

JsonOut& JsonOut::number(double value) {
    // JSON has no way to write NaN or an infinity.
    if (!std::isfinite(value)) return null();
    wire::appendShortestNumber(out_, value);
    return *this;
}

// Leaves the rows array and the outer object open: the caller adds the rows and then "]}". Only
// string fields carry a size.
JsonOut& JsonOut::packetHead(const wire::PacketField* fields, std::size_t count) {
    // Writes the name without escaping, so it suits only fixed keys made of plain characters.
    const auto key = [this](std::string_view name) {
        out_.push_back('"');
        out_.append(name);
        out_.append("\":");
    };
    out_.push_back('{');
    key(wire::kPacketFields);
    out_.push_back('[');
    for (std::size_t i = 0; i < count; ++i) {
        const wire::PacketField& f = fields[i];
        out_.append(i ? ",{" : "{");
        key(wire::kFieldName);
        string(f.name);
        out_.push_back(',');
        key(wire::kFieldType);
        string(wire::fieldTypeName(f.type));
        if (f.type == wire::FieldType::ftString) {
            out_.push_back(',');
            key(wire::kFieldSize);
            integer(f.size);
        }
        out_.push_back('}');
    }
    out_.append("],");
    key(wire::kPacketRows);
    out_.push_back('[');
    return *this;
}

JsonOut& JsonOut::integer(long long value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars() cannot run out
    // of room and its error code needs no test.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
    return *this;
}

}  // namespace appserver
