/*
 * Builds form description values by hand and applies them to components through the class
 * registry, with lookups served from two maps the test fills. A setter run by Set receives the
 * reader itself, so it can call back for handlers, references or failures. Failed lookups end in
 * Fail, which throws.
 */
#include "Support.h"

#include <QCoreApplication>

#include "host/runtime/Exceptions.h"

namespace datatest {

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps references to argc and argv, so they must outlive this call; hence
    // the statics.
    static int argc = 1;
    static char name[] = "data_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

host::FormValue Str(const std::string& s) {
    host::FormValue v;
    v.kind = host::FormValue::Kind::String;
    // Lookups go by text, while Fail reports word, so both are filled.
    v.text = v.word = s;
    return v;
}
host::FormValue Id(const std::string& s) {
    host::FormValue v = Str(s);
    v.kind = host::FormValue::Kind::Identifier;
    return v;
}
host::FormValue Int(std::int64_t n) {
    host::FormValue v;
    v.kind = host::FormValue::Kind::Integer;
    v.integer = n;
    v.word = std::to_string(n);
    return v;
}
host::FormValue Bool(bool b) {
    host::FormValue v;
    v.kind = host::FormValue::Kind::Boolean;
    v.boolean = b;
    v.word = b ? "true" : "false";
    return v;
}
host::FormValue List(std::vector<host::FormValue> items) {
    host::FormValue v;
    v.kind = host::FormValue::Kind::List;
    v.items = std::move(items);
    v.word = "[";
    return v;
}
host::FormValue Obj(std::vector<std::pair<std::string, host::FormValue>> members) {
    host::FormValue v;
    v.kind = host::FormValue::Kind::Object;
    for (auto& [name, value] : members) v.members.push_back({name, value, 0, 0});
    v.word = "{";
    return v;
}

void FakeReader::Fail(const host::FormValue& at, const std::string& problem) {
    throw host::EFormDescriptionError("test", at.line, at.word, problem);
}

const std::any& FakeReader::Handler(const host::FormValue& name) {
    auto it = handlers.find(name.text);
    if (it == handlers.end()) Fail(name, "no such handler");
    return it->second;
}

void FakeReader::Reference(const host::FormValue& name,
                           std::function<void(host::TComponent*)> apply) {
    auto it = components.find(name.text);
    if (it == components.end()) Fail(name, "no such component");
    // Runs at once, so the component must be in the map before the property naming it is set.
    apply(it->second);
}

void FakeReader::Set(host::TComponent& c, const std::string& prop, const host::FormValue& v) {
    const auto* setter = host::TClassRegistry::Instance().FindProperty(c.ClassName(), prop);
    if (!setter) {
        // The copy keeps the value's line but swaps the word: an unknown "Foo" set to Int(5) is
        // reported as "Foo", not "5".
        host::FormValue at = v;
        at.word = prop;
        Fail(at, "unknown property");
    }
    (*setter)(c, v, *this);
}

}  // namespace datatest
