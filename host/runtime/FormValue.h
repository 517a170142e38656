#pragma once
// The parsed form of a form description: components, their nesting and their property values,
// each with the line and column it was written at.
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct FormProperty;

struct FormValue {
    enum class Kind { Integer, Number, String, Boolean, Identifier, List, Object };
    Kind kind = Kind::Integer;
    std::int64_t integer = 0;
    double number = 0;
    bool boolean = false;
    std::string text;                   // String and Identifier
    std::vector<FormValue> items;       // List: strings, identifiers (a set) or objects
    std::vector<FormProperty> members;  // Object
    int line = 0, column = 0;
    std::string word;  // the value as written, for error messages
};

struct FormProperty {
    std::string name;
    FormValue value;
    int line = 0, column = 0;
};

struct FormNode {
    std::string className;  // empty: an inherited component, named to change it
    std::string name;
    std::vector<FormProperty> properties;
    std::vector<FormNode> children;
    int line = 0, column = 0;
};

struct FormDescription {
    std::string source;  // the description's name, for error messages
    FormNode root;
};

}  // namespace host
