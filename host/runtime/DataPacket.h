#pragma once
// What travels between the application server and the client data sets: typed values, a data
// packet (declared columns and rows), and a server's reply before it is checked.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Types.h"
#include "wire/PacketSchema.h"

namespace host {

// A date argument or value, kept apart from plain numbers so that it travels as a date.
struct TDateValue {
    TDateTime value = 0;
    bool operator==(const TDateValue& o) const { return value == o.value; }
};

// Null, text, whole number, number, date or Boolean.
using TVariant = std::variant<std::monostate, std::string, std::int64_t, double, TDateValue, bool>;

// The types of a packet's fields, as the wire declares them.
using TFieldType = wire::FieldType;

struct TPacketField {
    std::string name;
    TFieldType type = TFieldType::ftString;
    int size = 0;  // characters, for strings
};

struct TDataPacket {
    std::vector<TPacketField> fields;
    std::vector<std::vector<TVariant>> rows;
};

// A reply as the connection hands it over: a data packet, or the error the server sent.
struct TServerReply {
    bool ok = false;
    TDataPacket packet;
    // The result's named values instead, for the server's own methods whose result is an object
    // of plain values rather than a packet (the session's); beside a packet, its "more" (a page
    // of a report's rows whose next page the server keeps).
    std::vector<std::pair<std::string, TVariant>> members;
    int errorCode = 0;
    std::string errorMessage;
};

}  // namespace host
