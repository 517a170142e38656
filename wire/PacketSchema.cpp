/*
 * Maps field types to their wire names and back by a linear search of one table, so both
 * directions agree.
 */
#include "wire/PacketSchema.h"

namespace wire {

namespace {

struct Named {
    FieldType type;
    std::string_view name;
};

constexpr Named kTypes[] = {{FieldType::ftString, "string"},
                            {FieldType::ftDateTime, "datetime"},
                            {FieldType::ftInteger, "integer"},
                            {FieldType::ftFloat, "float"},
                            {FieldType::ftBoolean, "boolean"}};

}  // namespace

// Written out apart from kTypes: a name added there must be added here too.
const std::string_view kFieldTypeNamesText = "string, datetime, integer, float ou boolean";

std::string_view fieldTypeName(FieldType type) {
    for (const Named& t : kTypes)
        if (t.type == type) return t.name;
    // Reached only by a type that has no row in kTypes.
    return {};
}

std::optional<FieldType> fieldTypeFromName(std::string_view name) {
    for (const Named& t : kTypes)
        if (t.name == name) return t.type;
    return std::nullopt;
}

}  // namespace wire
