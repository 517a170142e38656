#pragma once
// The classes that form descriptions may name, with their properties and, for form classes,
// their descriptions. The host registers its component classes; a module registers its form
// classes when loaded and withdraws them when unloaded.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Component.h"
#include "Exceptions.h"
#include "FormValue.h"
#include "Types.h"

namespace host {

class TFormReaderContext;

// A class's properties by name, each declared once with both directions: the setter the form
// reader applies a description's value with, and the getter that shows the value as text (what
// the automation prints). Either may be missing: a setting without effect has no getter, a value
// only shown (RecordCount, Focused) has no setter.
class TPropertyTable {
  public:
    using Setter = std::function<void(TComponent&, const FormValue&, TFormReaderContext&)>;
    using Getter = std::function<std::string(const TComponent&)>;
    void Add(const std::string& name, Setter setter, Getter getter = nullptr) {
        auto& p = properties_[name];
        p.set = std::move(setter);
        if (getter) p.get = std::move(getter);
    }
    void AddShown(const std::string& name, Getter getter) {
        properties_[name].get = std::move(getter);
    }
    const Setter* Find(const std::string& name) const {
        auto it = properties_.find(name);
        return it == properties_.end() || !it->second.set ? nullptr : &it->second.set;
    }
    const Getter* FindGetter(const std::string& name) const {
        auto it = properties_.find(name);
        return it == properties_.end() || !it->second.get ? nullptr : &it->second.get;
    }

  private:
    struct Property {
        Setter set;
        Getter get;
    };
    std::map<std::string, Property> properties_;
};

struct TClassInfo {
    std::string name, parent;
    std::function<TComponent*(TComponent* owner)> create;  // empty for abstract classes
    TPropertyTable properties;
    // Form classes only: the class's own description and the name it is reported under.
    std::string description, descriptionSource;
};

class TClassRegistry {
  public:
    static TClassRegistry& Instance();

    // Registers a class; define adds the class's own properties (the parent's are inherited).
    void Register(const std::string& name, const std::string& parent,
                  std::function<TComponent*(TComponent*)> create,
                  const std::function<void(TPropertyTable&)>& define);
    void RegisterForm(const std::string& name, const std::string& parent,
                      std::function<TComponent*(TComponent*)> create,
                      const std::string& description, const std::string& source);
    void Unregister(const std::string& name);

    const TClassInfo* Find(const std::string& name) const;
    // The setter of prop on the class or its ancestors.
    const TPropertyTable::Setter* FindProperty(const std::string& className,
                                               const std::string& prop) const;
    // The getter of prop on the class or its ancestors, the nearest class's first.
    const TPropertyTable::Getter* FindGetter(const std::string& className,
                                             const std::string& prop) const;
    // The class and its ancestors, root first.
    std::vector<const TClassInfo*> Lineage(const std::string& name) const;

  private:
    std::map<std::string, TClassInfo> classes_;
};

// What a setter may ask of the reader while a description is applied.
class TFormReaderContext {
  public:
    virtual ~TFormReaderContext() = default;
    [[noreturn]] virtual void Fail(const FormValue& at, const std::string& problem) = 0;
    // The handler published under name, or a failure naming it.
    virtual const std::any& Handler(const FormValue& name) = 0;
    // A component of the form by name, resolved once every component exists.
    virtual void Reference(const FormValue& name, std::function<void(TComponent*)> apply) = 0;
};

// Typed helpers for the property tables: each converts and checks a description's value.
namespace prop {

std::int64_t AsInt(const FormValue& v, TFormReaderContext& ctx);
double AsNumber(const FormValue& v, TFormReaderContext& ctx);
std::string AsString(const FormValue& v, TFormReaderContext& ctx);
bool AsBool(const FormValue& v, TFormReaderContext& ctx);
TColor AsColor(const FormValue& v, TFormReaderContext& ctx);
std::vector<std::string> AsStrings(const FormValue& v, TFormReaderContext& ctx);
std::vector<std::string> AsIdentifiers(const FormValue& v, TFormReaderContext& ctx);
TFont AsFont(const FormValue& v, const TFont& base, TFormReaderContext& ctx);
const FormValue* Member(const FormValue& object, const std::string& name);
// Fails at MEMBER's name, where an object's member is not one it knows.
void FailAtName(const FormProperty& member, TFormReaderContext& ctx, const std::string& problem);

template <class E>
E AsEnum(const FormValue& v, const std::map<std::string, E>& names, TFormReaderContext& ctx) {
    if (v.kind != FormValue::Kind::Identifier) ctx.Fail(v, "expected a constant");
    auto it = names.find(v.text);
    if (it == names.end()) ctx.Fail(v, "unknown constant");
    return it->second;
}

template <class T>
T& Target(TComponent& c) {
    return dynamic_cast<T&>(c);
}

// Each helper takes the setter alone (a setting not shown) or the getter and the setter; a
// getter is a member function or a callable taking const T&.
template <class T, class G>
TPropertyTable::Getter Reader(G get) {
    return [get](const TComponent& c) {
        return std::string(std::invoke(get, dynamic_cast<const T&>(c)));
    };
}
template <class T, class F>
void Int(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        set(Target<T>(c), static_cast<int>(AsInt(v, ctx)));
    });
}
template <class T, class G, class F>
void Int(TPropertyTable& t, const std::string& name, G get, F set) {
    Int<T>(t, name, set);
    t.AddShown(name, [get](const TComponent& c) {
        return std::to_string(std::invoke(get, dynamic_cast<const T&>(c)));
    });
}
template <class T, class F>
void Str(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        set(Target<T>(c), AsString(v, ctx));
    });
}
template <class T, class G, class F>
void Str(TPropertyTable& t, const std::string& name, G get, F set) {
    Str<T>(t, name, set);
    t.AddShown(name, Reader<T>(get));
}
template <class T, class F>
void Bool(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        set(Target<T>(c), AsBool(v, ctx));
    });
}
template <class T, class G, class F>
void Bool(TPropertyTable& t, const std::string& name, G get, F set) {
    Bool<T>(t, name, set);
    t.AddShown(name, [get](const TComponent& c) {
        return std::string(std::invoke(get, dynamic_cast<const T&>(c)) ? "true" : "false");
    });
}
template <class T, class F>
void Color(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        set(Target<T>(c), AsColor(v, ctx));
    });
}
template <class T, class G, class F>
void Color(TPropertyTable& t, const std::string& name, G get, F set) {
    Color<T>(t, name, set);
    t.AddShown(name, [get](const TComponent& c) {
        return ColorToString(std::invoke(get, dynamic_cast<const T&>(c)));
    });
}
// A value only shown, never set by a description; get returns its text.
template <class T, class G>
void ReadOnly(TPropertyTable& t, const std::string& name, G get) {
    t.AddShown(name, Reader<T>(get));
}
template <class T, class F>
void Strings(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        set(Target<T>(c), AsStrings(v, ctx));
    });
}
template <class T, class E, class F>
void Enum(TPropertyTable& t, const std::string& name, std::map<std::string, E> names, F set) {
    t.Add(name, [names, set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        set(Target<T>(c), AsEnum(v, names, ctx));
    });
}
// A setting that descriptions carry and that has no effect in this run-time (a data-access
// option, a design-time placement): its value must still be of the given kind, so that a
// description that misspells it fails naming it. Not shown.
void Ignored(TPropertyTable& t, const std::string& name, FormValue::Kind kind);
// An event bound to a published handler of signature Sig.
template <class T, class Sig, class F>
void Event(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        const std::any& h = ctx.Handler(v);
        auto* fn = std::any_cast<std::function<Sig>>(&h);
        if (!fn) ctx.Fail(v, "handler has the wrong arguments for this event");
        set(Target<T>(c), *fn);
    });
}
// A reference to another component of the form, of class R.
template <class T, class R, class F>
void Ref(TPropertyTable& t, const std::string& name, F set) {
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        TComponent* self = &c;
        FormValue at = v;
        ctx.Reference(v, [self, set, at, &ctx](TComponent* target) {
            R* r = dynamic_cast<R*>(target);
            if (!r) ctx.Fail(at, "component is not of the expected kind");
            set(Target<T>(*self), r);
        });
    });
}

}  // namespace prop
}  // namespace host
