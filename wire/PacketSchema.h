#pragma once
// The data packet as the server writes it and the desk reads it, the result of a data method:
//   {"fields":[{"name":"CDCIA","type":"string","size":4},{"name":"DTENTR","type":"datetime"}],
//    "rows":[["0010",46327.5],[null,null]]}
// A field's type says what its values are: texts (JSON strings), dates (OLE dates as JSON
// numbers, wire/OleDate.h), whole numbers, numbers, Booleans; any of them may be null. Only a
// text field carries a size, its most characters.
#include <cstdint>
#include <optional>
#include <string_view>

namespace wire {

// The names of a packet's members and of a field's.
constexpr std::string_view kPacketFields = "fields";
constexpr std::string_view kPacketRows = "rows";
constexpr std::string_view kFieldName = "name";
constexpr std::string_view kFieldType = "type";
constexpr std::string_view kFieldSize = "size";

enum class FieldType { ftString, ftDateTime, ftInteger, ftFloat, ftBoolean };

// The type's name on the wire: "string", "datetime", "integer", "float", "boolean".
std::string_view fieldTypeName(FieldType type);
// The type of a name on the wire; nullopt for any other (the names are case-sensitive).
std::optional<FieldType> fieldTypeFromName(std::string_view name);
// Every name, as a message lists them: "string, datetime, integer, float ou boolean".
extern const std::string_view kFieldTypeNamesText;

// A field as the server declares it.
struct PacketField {
    std::string_view name;
    FieldType type = FieldType::ftString;
    std::int64_t size = 0;  // characters; written for a text field only
};

}  // namespace wire
