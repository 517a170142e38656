/*
 * Tells the class registry how form descriptions create and configure the data-access components.
 * RegisterDataClasses gives each class a parent, a factory where one applies, and a Define
 * function that fills its property table. The table entries are callbacks: they run later, when a
 * description is read, and report a bad value through the reader context. Settings with no effect
 * here are declared as well, so that descriptions containing them are still understood.
 */
#include "Register.h"

#include "ADOIBQuery.h"
#include "ClientDataSet.h"
#include "DBGeral.h"
#include "DataSource.h"
#include "host/runtime/ClassRegistry.h"

namespace host {

namespace {

using prop::Target;

// A setting that the description gives with one of the listed constants and that has no
// effect here (cursor kinds, lock kinds, marshalling and the like): the value is checked so a
// misspelt description still fails, then ignored.
void Constant(TPropertyTable& t, const std::string& name, std::set<std::string> names) {
    // The callback outlives this call, so it keeps its own copy of the names. A quoted
    // "ltReadOnly" is refused even though the word is right, because a text is not an Identifier.
    t.Add(name, [names](TComponent&, const FormValue& v, TFormReaderContext& ctx) {
        if (v.kind != FormValue::Kind::Identifier) ctx.Fail(v, "expected a constant");
        if (!names.count(v.text)) ctx.Fail(v, "unknown constant");
    });
}
// Like Constant, for a property holding several names at once. The message adds the offending
// name, since the value it points at is the whole set.
void ConstantSet(TPropertyTable& t, const std::string& name, std::set<std::string> names) {
    t.Add(name, [names](TComponent&, const FormValue& v, TFormReaderContext& ctx) {
        for (const std::string& s : prop::AsIdentifiers(v, ctx))
            if (!names.count(s)) ctx.Fail(v, "unknown constant " + s);
    });
}

// Reads the Params list for both client data sets and queries: a list of objects, each describing
// one parameter.
TParams ReadParams(const FormValue& v, TFormReaderContext& ctx) {
    // Several names fold into one type: ftSmallint and ftLargeint both become ftInteger, and
    // ftFixedChar becomes ftString. The original distinction cannot be read back from the
    // parameter.
    static const std::map<std::string, TDataType> types = {
        {"ftUnknown", TDataType::ftUnknown},    {"ftString", TDataType::ftString},
        {"ftWideString", TDataType::ftString},  {"ftFixedChar", TDataType::ftString},
        {"ftDate", TDataType::ftDate},          {"ftDateTime", TDataType::ftDateTime},
        {"ftTimeStamp", TDataType::ftDateTime}, {"ftInteger", TDataType::ftInteger},
        {"ftSmallint", TDataType::ftInteger},   {"ftLargeint", TDataType::ftInteger},
        {"ftFloat", TDataType::ftFloat},        {"ftBoolean", TDataType::ftBoolean}};
    static const std::map<std::string, TParamType> directions = {
        {"ptUnknown", TParamType::ptUnknown},
        {"ptInput", TParamType::ptInput},
        {"ptOutput", TParamType::ptOutput},
        {"ptInputOutput", TParamType::ptInputOutput},
        {"ptResult", TParamType::ptResult}};
    if (v.kind != FormValue::Kind::List) ctx.Fail(v, "expected a list of parameters [ { ... } ]");
    TParams params;
    for (const FormValue& item : v.items) {
        if (item.kind != FormValue::Kind::Object)
            ctx.Fail(item, "expected a parameter { Name = \"...\" DataType = ... }");
        // Starts with an empty name, unknown type and direction, and size 0; whatever the
        // description omits keeps these values.
        TParam p;
        for (const FormProperty& m : item.members) {
            if (m.name == "Name") {
                p.SetName(prop::AsString(m.value, ctx));
            } else if (m.name == "DataType") {
                p.SetDataType(prop::AsEnum(m.value, types, ctx));
            } else if (m.name == "ParamType") {
                p.SetParamType(prop::AsEnum(m.value, directions, ctx));
            } else if (m.name == "Size") {
                p.SetSize(static_cast<int>(prop::AsInt(m.value, ctx)));
            } else {
                // A misspelt property is reported at its own name rather than at its value.
                prop::FailAtName(m, ctx, "unknown parameter property");
            }
        }
        // Checked after the loop because the properties may come in any order, with Name last.
        if (p.Name().empty()) ctx.Fail(item, "a parameter needs a Name");
        // FindParam ignores case, so "CDFILIAL" followed by "cdfilial" counts as the same name
        // twice. CreateParam takes no size, so assigning the whole of p afterwards is what carries
        // Size into the list.
        if (params.FindParam(p.Name())) ctx.Fail(item, "parameter named twice");
        *params.CreateParam(p.DataType(), p.Name(), p.ParamType()) = p;
    }
    return params;
}

// ADOConnection, DataBase and Transaction name components of dtmDBGeral, which lives outside
// the form, so the form's own reference resolution cannot find them.
template <class R, class F>
void Shared(TPropertyTable& t, const std::string& name, F set) {
    // R is the class the named component must have, and set attaches it to the query. The lookup
    // happens while the property is being read, so the component must already exist in dtmDBGeral
    // by then. The name may be written bare or in quotes.
    t.Add(name, [set](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        if (v.kind != FormValue::Kind::Identifier && v.kind != FormValue::Kind::String)
            ctx.Fail(v, "expected the name of a component of dtmDBGeral");
        // A missing component and one of another class both end as a null pointer here, which is
        // why they share one message.
        auto* target = dynamic_cast<R*>(dtmDBGeral().FindComponent(v.text));
        if (!target) ctx.Fail(v, "dtmDBGeral has no component of this name and kind");
        set(Target<TADOIBQuery>(c), target);
    });
}

// Properties common to every kind of field. Text and DisplayText are offered for reading only,
// since they follow from the field's contents.
void DefineField(TPropertyTable& t) {
    prop::Str<TField>(t, "FieldName", &TField::FieldName,
                      [](TField& f, const std::string& s) { f.SetFieldName(s); });
    prop::Str<TField>(t, "DisplayLabel", &TField::DisplayLabel,
                      [](TField& f, const std::string& s) { f.SetDisplayLabel(s); });
    prop::ReadOnly<TField>(t, "Text", &TField::Text);
    prop::ReadOnly<TField>(t, "DisplayText", &TField::DisplayText);
    // Getters hand their result over as text, so a number is converted first. Here the size can
    // only be read; DefineStringField adds a setter for string fields.
    prop::ReadOnly<TField>(t, "Size", [](const TField& f) { return std::to_string(f.Size()); });
    prop::Int<TField>(t, "DisplayWidth", [](TField& f, int n) { f.SetDisplayWidth(n); });
    prop::Bool<TField>(t, "Visible", &TField::Visible, [](TField& f, bool b) { f.SetVisible(b); });
    prop::Bool<TField>(t, "Required", &TField::Required,
                       [](TField& f, bool b) { f.SetRequired(b); });
    prop::Bool<TField>(t, "ReadOnly", [](TField& f, bool b) { f.SetReadOnly(b); });
    prop::Str<TField>(t, "Origin", [](TField& f, const std::string& s) { f.SetOrigin(s); });
    // The flags are checked against these names and then dropped; no setter on the field receives
    // them.
    ConstantSet(t, "ProviderFlags", {"pfInUpdate", "pfInWhere", "pfInKey", "pfHidden"});
    // The signature must match the field's OnGetText handler: the field, the text the handler may
    // change through the reference, and a flag.
    prop::Event<TField, void(TField*, std::string&, bool)>(
        t, "OnGetText", [](TField& f, const TFieldGetTextEvent& e) { f.SetOnGetText(e); });
}

void DefineStringField(TPropertyTable& t) {
    prop::Int<TStringField>(t, "Size", [](TStringField& f, int n) {
        // A negative size is taken as 0 instead of being refused: -5 becomes 0.
        if (n < 0) n = 0;
        f.SetSize(n);
    });
    prop::Bool<TStringField>(t, "FixedChar", [](TStringField& f, bool b) { f.SetFixedChar(b); });
}

void DefineDataSet(TPropertyTable& t) {
    // Active can be read but not switched on: false is accepted and does nothing, true is an
    // error. The getter still reports the real state, so a data set opened by code reads as
    // "true".
    t.Add(
        "Active",
        [](TComponent&, const FormValue& v, TFormReaderContext& ctx) {
            if (prop::AsBool(v, ctx))
                ctx.Fail(v, "a data set opens from code, never from its description");
        },
        [](const TComponent& c) {
            // The cast is to a reference, so a component that is not a data set raises
            // std::bad_cast instead of giving a null pointer.
            return std::string(dynamic_cast<const TDataSet&>(c).Active() ? "true" : "false");
        });
    prop::ReadOnly<TDataSet>(t, "RecordCount",
                             [](const TDataSet& d) { return std::to_string(d.RecordCount()); });
    prop::ReadOnly<TDataSet>(t, "RecNo",
                             [](const TDataSet& d) { return std::to_string(d.RecNo()); });
    prop::Ignored(t, "Filtered", FormValue::Kind::Boolean);
    prop::Ignored(t, "AutoCalcFields", FormValue::Kind::Boolean);
    prop::Ignored(t, "ObjectView", FormValue::Kind::Boolean);
    prop::Ignored(t, "Constraints", FormValue::Kind::List);
}

void DefineClientDataSet(TPropertyTable& t) {
    prop::Str<TClientDataSet>(
        t, "ProviderName", [](TClientDataSet& d, const std::string& s) { d.SetProviderName(s); });
    // SetParams is called once, with the finished list, after ReadParams has gone through every
    // item.
    t.Add("Params", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        Target<TClientDataSet>(c).SetParams(ReadParams(v, ctx));
    });
    prop::Ignored(t, "Aggregates", FormValue::Kind::List);
}

// Combines settings that reach the query with others kept only for compatibility with
// descriptions. A setting that starts to matter must move from Constant, ConstantSet or Ignored to
// an entry with a setter.
void DefineQuery(TPropertyTable& t) {
    // The statement arrives as separate lines and is passed on that way, without being joined
    // here.
    prop::Strings<TADOIBQuery>(
        t, "SQL", [](TADOIBQuery& q, const std::vector<std::string>& l) { q.SetSQL(l); });
    t.Add("Params", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        Target<TADOIBQuery>(c).SetParams(ReadParams(v, ctx));
    });
    prop::Bool<TADOIBQuery>(t, "ParamCheck", [](TADOIBQuery& q, bool b) { q.SetParamCheck(b); });
    // The template argument decides which kind of component each property accepts, so the three
    // properties differ only in that class and in the setter they call.
    Shared<TDBConnection>(t, "ADOConnection",
                          [](TADOIBQuery& q, TDBConnection* c) { q.SetConnection(c); });
    Shared<TDBDatabase>(t, "DataBase", [](TADOIBQuery& q, TDBDatabase* d) { q.SetDatabase(d); });
    Shared<TDBTransaction>(t, "Transaction",
                           [](TADOIBQuery& q, TDBTransaction* x) { q.SetTransaction(x); });
    // Every row is read into memory at once, so cursor, locking and caching choices change
    // nothing here.
    Constant(t, "ADOLockType",
             {"ltUnspecified", "ltReadOnly", "ltPessimistic", "ltOptimistic", "ltBatchOptimistic"});
    Constant(t, "ADOCursorLocation", {"clUseServer", "clUseClient"});
    Constant(t, "ADOCursorType",
             {"ctUnspecified", "ctOpenForwardOnly", "ctKeyset", "ctDynamic", "ctStatic"});
    prop::Ignored(t, "ADOCacheSize", FormValue::Kind::Integer);
    prop::Ignored(t, "ADOMaxRecords", FormValue::Kind::Integer);
    prop::Ignored(t, "ADOPrepared", FormValue::Kind::Boolean);
    prop::Ignored(t, "ADOEnableBCD", FormValue::Kind::Boolean);
    prop::Ignored(t, "CachedUpdates", FormValue::Kind::Boolean);
    ConstantSet(
        t, "ExecuteOptions",
        {"eoAsyncExecute", "eoAsyncFetch", "eoAsyncFetchNonBlocking", "eoExecuteNoRecords"});
    Constant(t, "MarshalOptions", {"moMarshalAll", "moMarshalModifiedOnly"});
}

void DefineDataSource(TPropertyTable& t) {
    // The data set is referred to by name, and Ref takes the class it must have. Shared is not
    // used here because it searches dtmDBGeral only.
    prop::Ref<TDataSource, TDataSet>(t, "DataSet",
                                     [](TDataSource& s, TDataSet* d) { s.SetDataSet(d); });
    // Declares the same name again for reading: the linked data set's name, or an empty text when
    // none is linked, which also covers a data set destroyed before its source.
    prop::ReadOnly<TDataSource>(t, "DataSet", [](const TDataSource& s) {
        return s.DataSet() ? s.DataSet()->Name() : std::string();
    });
    prop::Bool<TDataSource>(t, "AutoEdit", [](TDataSource& s, bool b) { s.SetAutoEdit(b); });
    prop::Ignored(t, "Enabled", FormValue::Kind::Boolean);
}

// Makes the creation callback for a class whose constructor takes just an owner. The new object
// comes back as a plain TComponent pointer, and the owner is handed to its constructor.
template <class T>
std::function<TComponent*(TComponent*)> Factory() {
    return [](TComponent* owner) -> TComponent* { return new T(owner); };
}

}  // namespace

// A class is registered after the parent it names, as TField, TStringField and TADOIBStringField
// show; a new class should keep that order. TComponent is named as a parent but is not registered
// here.
void RegisterDataClasses() {
    TClassRegistry& r = TClassRegistry::Instance();
    // No factory: TField serves as a parent with shared properties, and so does TDataSet below.
    // Only their descendants can be created through the registry.
    r.Register("TField", "TComponent", nullptr, DefineField);
    r.Register("TStringField", "TField", Factory<TStringField>(), DefineStringField);
    // The null in last place means the class declares no properties of its own.
    r.Register("TADOIBStringField", "TStringField", Factory<TADOIBStringField>(), nullptr);
    r.Register("TDateTimeField", "TField", Factory<TDateTimeField>(), nullptr);
    r.Register("TDataSet", "TComponent", nullptr, DefineDataSet);
    r.Register("TClientDataSet", "TDataSet", Factory<TClientDataSet>(), DefineClientDataSet);
    r.Register("TADOIBQuery", "TDataSet", Factory<TADOIBQuery>(), DefineQuery);
    r.Register("TDataSource", "TComponent", Factory<TDataSource>(), DefineDataSource);
    // Known to the registry so that lineage questions about them have answers; only
    // dtmDBGeral creates them.
    r.Register("TDBConnection", "TComponent", nullptr, nullptr);
    r.Register("TDBDatabase", "TComponent", nullptr, nullptr);
    r.Register("TDBTransaction", "TComponent", nullptr, nullptr);
    r.Register("TdtmDBGeral", "TComponent", nullptr, nullptr);
}

}  // namespace host
