/*
 * Keeps a table of classes by name, each with its parent's name, a creation function, its
 * properties and, for forms, a description, and converts description values to the C++ types that
 * property setters take. Inheritance is resolved by name at each lookup: a search starts at the
 * class asked for and follows parent names until one is empty or not registered, so classes may be
 * registered in any order. The converters under prop report a wrong value through ctx.Fail, which
 * never returns, so the code after a check can rely on the value's kind.
 */
#include "ClassRegistry.h"

#include <algorithm>

namespace host {

std::string FormValue::KindName() const {
    switch (kind) {
        case Kind::Integer:
            return "integer";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "text";
        case Kind::Boolean:
            return "Boolean";
        case Kind::Identifier:
            return "constant";
        case Kind::List:
            return "list";
        case Kind::Object:
            return "object";
    }
    return "value";
}

TClassRegistry& TClassRegistry::Instance() {
    // The registry is allocated once and never destroyed, so destructors of other static objects
    // can still use it at exit. TComponent is registered through r because calling Instance() in
    // here would re-enter the initialisation of this same static.
    static TClassRegistry& registry = *[] {
        auto* r = new TClassRegistry;
        // The root of every class a description names, whichever piece registers first.
        r->Register("TComponent", "", nullptr, [](TPropertyTable& t) {
            prop::ReadOnly<TComponent>(t, "Name", &TComponent::Name);
            // Design-time placement of non-visual components: kept in descriptions, no effect.
            prop::Ignored(t, "DesignLeft", FormValue::Kind::Integer);
            prop::Ignored(t, "DesignTop", FormValue::Kind::Integer);
        });
        return r;
    }();
    return registry;
}

void TClassRegistry::Register(const std::string& name, const std::string& parent,
                              std::function<TComponent*(TComponent*)> create,
                              const std::function<void(TPropertyTable&)>& define) {
    TClassInfo info;
    info.name = name;
    info.parent = parent;
    info.create = std::move(create);
    // Fills the local entry first, so an exception from define leaves the table as it was.
    if (define) define(info.properties);
    // Replaces the whole entry of a class already registered under this name, so setter and getter
    // pointers obtained from the old one no longer hold.
    classes_[name] = std::move(info);
}

void TClassRegistry::RegisterForm(const std::string& name, const std::string& parent,
                                  std::function<TComponent*(TComponent*)> create,
                                  const std::string& description, const std::string& source) {
    // The property table stays empty, so a form class's properties are all found on its ancestors.
    TClassInfo info;
    info.name = name;
    info.parent = parent;
    info.create = std::move(create);
    info.description = description;
    info.descriptionSource = source;
    classes_[name] = std::move(info);
}

void TClassRegistry::Unregister(const std::string& name) {
    // Pointers that Find or Lineage gave for this class dangle from here on. Classes naming it as
    // parent stay registered, but their lookups now end where it was.
    classes_.erase(name);
}

const TClassInfo* TClassRegistry::Find(const std::string& name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

const TPropertyTable::Setter* TClassRegistry::FindProperty(const std::string& className,
                                                           const std::string& prop) const {
    // A class that declares the property with a getter alone does not stop the search, since its
    // table reports no setter. Setter and getter can thus come from different classes: if a
    // derived class adds only a setter, FindGetter still reaches the parent's getter.
    for (const TClassInfo* c = Find(className); c;
         c = c->parent.empty() ? nullptr : Find(c->parent))
        if (auto* s = c->properties.Find(prop)) return s;
    return nullptr;
}

const TPropertyTable::Getter* TClassRegistry::FindGetter(const std::string& className,
                                                         const std::string& prop) const {
    for (const TClassInfo* c = Find(className); c;
         c = c->parent.empty() ? nullptr : Find(c->parent))
        if (auto* g = c->properties.FindGetter(prop)) return g;
    return nullptr;
}

std::vector<const TClassInfo*> TClassRegistry::Lineage(const std::string& name) const {
    std::vector<const TClassInfo*> chain;
    for (const TClassInfo* c = Find(name); c; c = c->parent.empty() ? nullptr : Find(c->parent)) {
        // Ends the walk when parent names lead back to a class already collected: with A's parent
        // B and B's parent A, Lineage("A") collects A and B and stops.
        if (std::find(chain.begin(), chain.end(), c) != chain.end()) break;
        chain.push_back(c);
    }
    // Collected from the class upwards, so turned round to put the root first.
    std::reverse(chain.begin(), chain.end());
    return chain;
}

namespace prop {

void Ignored(TPropertyTable& t, const std::string& name, FormValue::Kind kind) {
    t.Add(name, [kind](TComponent&, const FormValue& v, TFormReaderContext& ctx) {
        static const std::map<FormValue::Kind, const char*> expected = {
            {FormValue::Kind::Integer, "expected a whole number"},
            {FormValue::Kind::Number, "expected a number"},
            {FormValue::Kind::String, "expected a text in double quotes"},
            {FormValue::Kind::Boolean, "expected true or false"},
            {FormValue::Kind::Identifier, "expected a constant"},
            {FormValue::Kind::List, "expected a list"},
            {FormValue::Kind::Object, "expected an object { ... }"}};
        // The component is left untouched; only the kind is checked. A kind absent from the table
        // above would make at() throw instead of reporting the value.
        if (v.kind != kind) ctx.Fail(v, expected.at(kind));
    });
}

std::int64_t AsInt(const FormValue& v, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::Integer) ctx.Fail(v, "expected a whole number");
    return v.integer;
}

double AsNumber(const FormValue& v, TFormReaderContext& ctx) {
    // A whole number is accepted too, so 12 gives 12.0.
    if (v.kind == FormValue::Kind::Integer) return static_cast<double>(v.integer);
    if (v.kind != FormValue::Kind::Number) ctx.Fail(v, "expected a number");
    return v.number;
}

std::string AsString(const FormValue& v, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::String) ctx.Fail(v, "expected a text in double quotes");
    return v.text;
}

bool AsBool(const FormValue& v, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::Boolean) ctx.Fail(v, "expected true or false");
    return v.boolean;
}

TColor AsColor(const FormValue& v, TFormReaderContext& ctx) {
    if (v.kind == FormValue::Kind::Integer) return static_cast<TColor>(v.integer);
    TColor c = 0;
    // The name is looked up only for an identifier; StringToColor writes the colour into c and
    // returns false for a name it does not accept.
    if (v.kind != FormValue::Kind::Identifier || !StringToColor(v.text, c))
        ctx.Fail(v, "expected a colour constant or number");
    return c;
}

std::vector<std::string> AsStrings(const FormValue& v, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::List) ctx.Fail(v, "expected a list of texts");
    std::vector<std::string> r;
    // A wrong item fails at its own position, not at the list's.
    for (const FormValue& item : v.items) r.push_back(AsString(item, ctx));
    return r;
}

std::vector<std::string> AsIdentifiers(const FormValue& v, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::List) ctx.Fail(v, "expected a set of constants");
    std::vector<std::string> r;
    for (const FormValue& item : v.items) {
        if (item.kind != FormValue::Kind::Identifier) ctx.Fail(item, "expected a constant");
        r.push_back(item.text);
    }
    return r;
}

// The first member of that name wins. The pointer refers into object, so it is valid only while
// object lives unchanged.
const FormValue* Member(const FormValue& object, const std::string& name) {
    for (const FormProperty& p : object.members)
        if (p.name == name) return &p.value;
    return nullptr;
}

void FailAtName(const FormProperty& member, TFormReaderContext& ctx, const std::string& problem) {
    // Works on a copy of the value whose word and position are replaced by the member's, so that
    // Fail points at the name rather than at what follows it.
    FormValue at = member.value;
    at.word = member.name;
    at.line = member.line;
    at.column = member.column;
    ctx.Fail(at, problem);
}

TFont AsFont(const FormValue& v, const TFont& base, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::Object) ctx.Fail(v, "expected a font { ... }");
    // Starts from base, so members the description leaves out keep base's settings. Members apply
    // in written order.
    TFont f = base;
    for (const FormProperty& p : v.members) {
        if (p.name == "Name") {
            f.Name = AsString(p.value, ctx);
        } else if (p.name == "Height") {
            f.Height = static_cast<int>(AsInt(p.value, ctx));
        } else if (p.name == "Size") {
            f.SetSize(static_cast<int>(AsInt(p.value, ctx)));
        } else if (p.name == "Color") {
            f.Color = AsColor(p.value, ctx);
        } else if (p.name == "Charset") {
            // The only constant accepted by name; another identifier goes to AsInt and fails
            // there.
            if (p.value.kind == FormValue::Kind::Identifier && p.value.text == "DEFAULT_CHARSET")
                f.Charset = 1;
            else
                f.Charset = static_cast<int>(AsInt(p.value, ctx));
        } else if (p.name == "Style") {
            static const std::map<std::string, TFontStyle> styles = {{"fsBold", fsBold},
                                                                     {"fsItalic", fsItalic},
                                                                     {"fsUnderline", fsUnderline},
                                                                     {"fsStrikeOut", fsStrikeOut}};
            // The set written replaces base's styles instead of adding to them: a bold base with
            // only fsItalic listed ends up italic and not bold, and an empty list clears every
            // style.
            f.Style.clear();
            if (p.value.kind != FormValue::Kind::List)
                ctx.Fail(p.value, "expected a set of styles");
            for (const FormValue& s : p.value.items) f.Style.insert(AsEnum(s, styles, ctx));
        } else {
            FailAtName(p, ctx, "unknown font property");
        }
    }
    return f;
}

}  // namespace prop
}  // namespace host
