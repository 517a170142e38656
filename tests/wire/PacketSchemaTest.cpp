// The names of the data packet's field types, which server and desk read from one table.
#include <gtest/gtest.h>

#include <string>

#include "wire/PacketSchema.h"

namespace {

using wire::FieldType;

TEST(PacketSchema, EachTypeHasOneNameOnTheWireAndTheMessageListsThemAll) {
    const std::pair<FieldType, const char*> named[] = {{FieldType::ftString, "string"},
                                                       {FieldType::ftDateTime, "datetime"},
                                                       {FieldType::ftInteger, "integer"},
                                                       {FieldType::ftFloat, "float"},
                                                       {FieldType::ftBoolean, "boolean"}};
    std::string listed;
    for (std::size_t i = 0; i < std::size(named); ++i) {
        const auto& [type, name] = named[i];
        EXPECT_EQ(wire::fieldTypeName(type), name);
        EXPECT_EQ(wire::fieldTypeFromName(name), type) << name;
        if (i) listed += i + 1 == std::size(named) ? " ou " : ", ";
        listed += name;
    }
    EXPECT_EQ(wire::kFieldTypeNamesText, listed);
    for (const char* unknown : {"", "String", "date", "int", "text", "datetime "})
        EXPECT_FALSE(wire::fieldTypeFromName(unknown).has_value()) << unknown;
}

}  // namespace
