/*
 * Turns a field type into its lower-case name, as a string literal that the caller must not free.
 */
#include "DataPacket.h"

namespace host {

const char* FieldTypeName(TFieldType t) {
    switch (t) {
        case TFieldType::ftString:
            return "string";
        case TFieldType::ftDateTime:
            return "datetime";
        case TFieldType::ftInteger:
            return "integer";
        case TFieldType::ftFloat:
            return "float";
        case TFieldType::ftBoolean:
            return "boolean";
    }
    // A value outside the listed types is named as text.
    return "string";
}

}  // namespace host
