/*
 * Checks how parsed form descriptions are turned into live components: creation, property values,
 * event handlers, references between components, and the errors raised when a description does not
 * fit its classes. The fixture registers test classes with their property tables in the
 * process-wide class registry and removes them again after each test. RegisterForms attaches one
 * text to a base form and one to a derived form, and CreateDerived builds the derived form and
 * applies both, the base's first. Setters, Loaded methods and handlers write to one shared log,
 * from which the tests read the order of events.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/formdesc/FormParser.h"
#include "host/formdesc/FormReader.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Events.h"
#include "host/runtime/Exceptions.h"

namespace host {
namespace {

// What happened while a form was read, in order.
std::vector<std::string>& Log() {
    // One log for the whole process, because setters, handlers and Loaded have no other way to
    // reach the running test. SetUp empties it.
    static std::vector<std::string> log;
    return log;
}

// Has a field for each kind of value a description can hold, so that the tests can read back what
// the setters received.
class TTestPanel : public TComponent {
    HOST_CLASS(TTestPanel)
  public:
    using TComponent::TComponent;
    int Left = 0, Width = 0;
    std::string Caption, Mask;
    TFont Font;
    TColor Color = clBtnFace;
    double Ratio = 0;
    bool Visible = true;
    TAlign Align = TAlign::alNone;
    std::vector<std::string> Items, Options;
    TNotifyEvent OnClick;
    TTestPanel* Buddy = nullptr;
    TComponent* Link = nullptr;
    TComponent* Parent = nullptr;
    // Keeps what Buddy was at the moment Loaded ran. Looking at Buddy after the form is complete
    // could not show whether the reference was resolved in time.
    bool BuddySetWhenLoaded = false;

    // Records the component this one is nested in, which is separate from the owner passed to the
    // constructor.
    void SetParentComponent(TComponent* parent) override { Parent = parent; }
    void Loaded() override {
        BuddySetWhenLoaded = Buddy != nullptr;
        Log().push_back("Loaded " + Name());
    }
};

// The class both test forms derive from. Its Loaded writes "Loaded form" so that the log tells the
// form's entry from a panel's.
class TTestForm : public TComponent {
    HOST_CLASS(TTestForm)
  public:
    using TComponent::TComponent;
    std::string Caption;
    int Width = 0, Height = 0;
    TNotifyEvent OnCreate;
    TTestPanel* ActiveControl = nullptr;
    void Loaded() override { Log().push_back("Loaded form " + Name()); }
};

// A base form whose constructor creates components of its own, as a compiled base form would.
class TTestBaseForm : public TTestForm {
    // The name differs from the C++ class and must match the one RegisterForms registers and the
    // descriptions use.
    HOST_CLASS(TfrmTestBase)
  public:
    // Both panels are handed to the form as their owner. kBase changes pnlBuiltIn and leaves
    // pnlUntouched alone, which lets a test see that Loaded is called for the first and not for
    // the second.
    explicit TTestBaseForm(TComponent* owner) : TTestForm(owner) {
        (new TTestPanel(this))->SetName("pnlBuiltIn");
        (new TTestPanel(this))->SetName("pnlUntouched");
    }
    HOST_COMPONENT(TTestPanel, pnlBuiltIn);
    HOST_HANDLER(FormCreate)(TObject*) { Log().push_back("base FormCreate"); }
    HOST_HANDLER(PanelClick)(TObject*) { Log().push_back("base PanelClick"); }
    // Takes a second argument, so it does not fit a TNotifyEvent; the error table uses it as a
    // handler of the wrong signature.
    HOST_HANDLER(FormClose)(TObject*, TCloseAction&) {}
};

// Declares pnlBase, which the base's description creates, and pnlAdded, which the derived
// description must supply. Its FormCreate has the same name as the base's in order to replace it.
class TTestDerivedForm : public TTestBaseForm {
    HOST_CLASS(TfrmTestDerived)
  public:
    using TTestBaseForm::TTestBaseForm;
    HOST_COMPONENT(TTestPanel, pnlBase);
    HOST_COMPONENT(TTestPanel, pnlAdded);
    HOST_HANDLER(FormCreate)(TObject*) { Log().push_back("derived FormCreate"); }
};

// A component of a class of its own, to stand where a form's member expects another one.
class TTestLabel : public TComponent {
    HOST_CLASS(TTestLabel)
  public:
    using TComponent::TComponent;
};

// Throws when the name is missing or belongs to another class, so callers can use the reference
// without a check.
TTestPanel& Panel(TComponent& form, const std::string& name) {
    auto* p = dynamic_cast<TTestPanel*>(form.FindComponent(name));
    if (!p) throw std::runtime_error("no panel " + name);
    return *p;
}

class FormReaderTest : public ::testing::Test {
  protected:
    // Also called by hand inside the table tests, to start each case from a fresh log and
    // registry. The first case there registers the classes a second time, so the registry has to
    // accept a repeated name.
    void SetUp() override {
        Log().clear();
        auto& r = TClassRegistry::Instance();
        // Registered without a factory: the forms in these tests are made by the factories of
        // their own classes or built directly.
        r.Register("TTestForm", "", nullptr, [](TPropertyTable& t) {
            prop::Str<TTestForm>(t, "Caption", [](TTestForm& f, std::string v) { f.Caption = v; });
            prop::Int<TTestForm>(t, "Width", [](TTestForm& f, int v) { f.Width = v; });
            prop::Int<TTestForm>(t, "Height", [](TTestForm& f, int v) { f.Height = v; });
            prop::Event<TTestForm, void(TObject*)>(
                t, "OnCreate", [](TTestForm& f, TNotifyEvent e) { f.OnCreate = e; });
            prop::Ref<TTestForm, TTestPanel>(
                t, "ActiveControl", [](TTestForm& f, TTestPanel* p) { f.ActiveControl = p; });
        });
        r.Register(
            "TTestPanel", "", [](TComponent* owner) { return new TTestPanel(owner); },
            [](TPropertyTable& t) {
                // Every setter logs, so the tests see the order values are applied in.
                auto logged = [](const char* name, auto set) {
                    // Wraps a setter so that it logs "component.property" before it stores the
                    // value. The parameter is auto, so one wrapper serves both whole numbers and
                    // texts. The logged name shows that a component is named before its properties
                    // are applied.
                    return [name, set](TTestPanel& p, auto v) {
                        Log().push_back(p.Name() + "." + name);
                        set(p, v);
                    };
                };
                // Left, Width and Caption go through the logging wrapper; the properties further
                // down leave no entry in the log.
                prop::Int<TTestPanel>(t, "Left",
                                      logged("Left", [](TTestPanel& p, int v) { p.Left = v; }));
                prop::Int<TTestPanel>(t, "Width",
                                      logged("Width", [](TTestPanel& p, int v) { p.Width = v; }));
                prop::Str<TTestPanel>(
                    t, "Caption",
                    logged("Caption", [](TTestPanel& p, std::string v) { p.Caption = v; }));
                prop::Color<TTestPanel>(t, "Color", [](TTestPanel& p, TColor v) { p.Color = v; });
                prop::Bool<TTestPanel>(t, "Visible", [](TTestPanel& p, bool v) { p.Visible = v; });
                prop::Strings<TTestPanel>(
                    t, "Items", [](TTestPanel& p, std::vector<std::string> v) { p.Items = v; });
                // Just these three constants are known to the property, so a name outside the map,
                // such as alMiddle, is refused.
                prop::Enum<TTestPanel>(
                    t, "Align",
                    std::map<std::string, TAlign>{{"alNone", TAlign::alNone},
                                                  {"alTop", TAlign::alTop},
                                                  {"alClient", TAlign::alClient}},
                    [](TTestPanel& p, TAlign v) { p.Align = v; });
                // Added as a raw setter that converts the value itself. The context goes along so
                // that the conversion can report a bad value at its place in the description.
                t.Add("Ratio", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
                    prop::Target<TTestPanel>(c).Ratio = prop::AsNumber(v, ctx);
                });
                t.Add("Options", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
                    prop::Target<TTestPanel>(c).Options = prop::AsIdentifiers(v, ctx);
                });
                t.Add("Font", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
                    auto& p = prop::Target<TTestPanel>(c);
                    // The current font is passed in as the starting point, so members that are not
                    // written keep their values. This is what lets a derived description change
                    // the height alone.
                    p.Font = prop::AsFont(v, p.Font, ctx);
                });
                // A component that checks a value itself and throws its own exception.
                t.Add("Mask", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
                    std::string m = prop::AsString(v, ctx);
                    // This exception knows nothing of descriptions. The error table expects it to
                    // reach the caller as an EFormDescriptionError that names the source, the line
                    // and the value, with this message kept.
                    if (m.find('?') != std::string::npos) throw EConvertError("máscara inválida");
                    prop::Target<TTestPanel>(c).Mask = m;
                });
                prop::Event<TTestPanel, void(TObject*)>(
                    t, "OnClick", [](TTestPanel& p, TNotifyEvent e) { p.OnClick = e; });
                // Buddy takes a TTestPanel and nothing else, while Link takes any component, the
                // form included.
                prop::Ref<TTestPanel, TTestPanel>(
                    t, "Buddy", [](TTestPanel& p, TTestPanel* b) { p.Buddy = b; });
                prop::Ref<TTestPanel, TComponent>(t, "Link",
                                                  [](TTestPanel& p, TComponent* l) { p.Link = l; });
            });
        // With neither factory nor properties this class can be named in a description but not
        // created from one.
        r.Register("TTestAbstract", "", nullptr, nullptr);
        r.Register(
            "TTestLabel", "", [](TComponent* owner) { return new TTestLabel(owner); }, nullptr);
        // Built from its class but ignoring the owner it is given: the reader must not keep it.
        r.Register(
            "TTestOrphan", "TTestPanel", [](TComponent*) { return new TTestPanel(nullptr); },
            nullptr);
    }
    // The registry outlives each test, so classes left behind would leak into the next one. The
    // list includes form classes that some tests do not register, and the table tests call this by
    // hand before the framework does, so it must be harmless to unregister an absent name.
    void TearDown() override {
        for (const char* c : {"TTestForm", "TTestPanel", "TTestAbstract", "TTestOrphan",
                              "TTestLabel", "TfrmTestBase", "TfrmTestDerived"})
            TClassRegistry::Instance().Unregister(c);
    }

    // The base goes in first, and the derived class names it as its parent. The labels "base.desc"
    // and "derived.desc" come back in the Description of an error, which shows which text was at
    // fault.
    void RegisterForms(const std::string& base, const std::string& derived) {
        auto& r = TClassRegistry::Instance();
        r.RegisterForm(
            "TfrmTestBase", "TTestForm", [](TComponent* o) { return new TTestBaseForm(o); }, base,
            "base.desc");
        r.RegisterForm(
            "TfrmTestDerived", "TfrmTestBase",
            [](TComponent* o) { return new TTestDerivedForm(o); }, derived, "derived.desc");
    }

    // RegisterForms must have run, as the result of Find is used unchecked. The factory builds the
    // object and what its constructor creates; the descriptions come after. The form has no owner,
    // so the unique_ptr holds it from the start and destroys it if applying the descriptions
    // throws.
    std::unique_ptr<TComponent> CreateDerived() {
        std::unique_ptr<TComponent> form(
            TClassRegistry::Instance().Find("TfrmTestDerived")->create(nullptr));
        ApplyFormDescriptions(*form);
        return form;
    }
};

// Used by several tests. It creates pnlBase with pnlInner inside it, and changes pnlBuiltIn, which
// has no class here because the constructor has already made it.
const char* const kBase = R"(TfrmTestBase frmBase {
  Caption = "Base"
  Width = 300
  Height = 200
  OnCreate = FormCreate
  TTestPanel pnlBase {
    Left = 1
    Caption = "base panel"
    OnClick = PanelClick
    TTestPanel pnlInner { Caption = "inner" }
  }
  pnlBuiltIn { Caption = "built in" Width = 10 }
}
)";

TEST_F(FormReaderTest, DerivedValuesReplaceTheBaseOnes) {
    RegisterForms(kBase, R"(TfrmTestDerived frmDerived {
  Caption = "Espelho do Delivery"
  pnlBase {
    Caption = "Situação"
    TTestPanel pnlAdded { Left = 5 }
  }
}
)");
    auto form = CreateDerived();
    auto& f = dynamic_cast<TTestDerivedForm&>(*form);
    // Both descriptions name the form; the one applied last wins.
    EXPECT_EQ(f.Name(), "frmDerived");
    EXPECT_EQ(f.Caption, "Espelho do Delivery");
    // The derived description does not mention Width, so the base's 300 stays, while Caption,
    // given in both, ends as the derived text.
    EXPECT_EQ(f.Width, 300);
    EXPECT_EQ(f.Height, 200);

    TTestPanel& base = Panel(f, "pnlBase");
    EXPECT_EQ(base.Caption, "Situação");
    EXPECT_EQ(base.Left, 1);
    EXPECT_EQ(base.Parent, &f);
    TTestPanel& added = Panel(f, "pnlAdded");
    // Nesting sets the parent and not the owner: pnlAdded is written inside pnlBase, yet the form
    // owns it. That is also why it can be found by name from the form.
    EXPECT_EQ(added.Owner(), &f);
    EXPECT_EQ(added.Parent, &base);
    EXPECT_EQ(added.Left, 5);
    EXPECT_EQ(Panel(f, "pnlInner").Parent, &base);
    EXPECT_EQ(Panel(f, "pnlBuiltIn").Caption, "built in");
}

// OnCreate = FormCreate stands in the base's description alone. The name is looked up in the class
// of the actual form, so it finds the derived FormCreate; PanelClick has no derived version and
// stays the base's.
TEST_F(FormReaderTest, DerivedHandlerTakesThePlaceOfTheBaseOne) {
    RegisterForms(kBase, "TfrmTestDerived frmDerived { }");
    auto form = CreateDerived();
    auto& f = dynamic_cast<TTestDerivedForm&>(*form);
    // Drops the entries made while the form was read, leaving just those of the two handlers
    // called below.
    Log().clear();
    ASSERT_TRUE(f.OnCreate);
    f.OnCreate(&f);
    ASSERT_TRUE(Panel(f, "pnlBase").OnClick);
    Panel(f, "pnlBase").OnClick(nullptr);
    EXPECT_EQ(Log(), (std::vector<std::string>{"derived FormCreate", "base PanelClick"}));
}

TEST_F(FormReaderTest, MembersAreFilledByTheNamesTheyAreDeclaredWith) {
    RegisterForms(kBase, "TfrmTestDerived frmDerived {\n  TTestPanel pnlAdded { }\n}");
    auto form = CreateDerived();
    auto& f = dynamic_cast<TTestDerivedForm&>(*form);
    TComponentBinder binder(f);
    // Reading a form creates the components; this separate step points the declared members at
    // them by name.
    f.PublishComponents(binder);
    // The constructor's component, the base description's and the derived one's.
    EXPECT_EQ(f.pnlBuiltIn, &Panel(f, "pnlBuiltIn"));
    EXPECT_EQ(f.pnlBase, &Panel(f, "pnlBase"));
    EXPECT_EQ(f.pnlAdded, &Panel(f, "pnlAdded"));
}

TEST_F(FormReaderTest, AMemberTheFormDoesNotFillFailsNamingIt) {
    struct Case {
        const char* name;
        const char* derived;
        const char* problem;
    } cases[] = {
        {"no component of the name", "TfrmTestDerived d { }",
         "O formulário TfrmTestDerived não tem o componente pnlAdded que a sua classe usa."},
        {"a component of another class", "TfrmTestDerived d { TTestLabel pnlAdded { } }",
         "O componente pnlAdded do formulário TfrmTestDerived é da classe TTestLabel, que não é "
         "a que a classe do formulário espera."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RegisterForms(kBase, c.derived);
        // Stands outside the try because reading must succeed in both cases: the descriptions are
        // valid in themselves, and the mismatch with the class comes to light when the members are
        // bound.
        auto form = CreateDerived();
        TComponentBinder binder(*form);
        try {
            form->PublishComponents(binder);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
        TearDown();
    }
}

// pnlFirst writes Width before Left, the reverse of the property table, so the log shows that the
// written order counts. Its Buddy names a panel that is declared further down.
TEST_F(FormReaderTest, AppliesInWrittenOrderAndLoadsWhatItTouched) {
    RegisterForms(kBase, R"(TfrmTestDerived frmDerived {
  TTestPanel pnlFirst {
    Width = 2
    Left = 1
    Buddy = pnlSecond
  }
  pnlBuiltIn { Left = 3 }
  TTestPanel pnlSecond { Caption = "second" }
}
)");
    auto form = CreateDerived();
    std::vector<std::string> expected = {
        // the base's description
        "pnlBase.Left", "pnlBase.Caption", "pnlInner.Caption", "pnlBuiltIn.Caption",
        "pnlBuiltIn.Width",
        // the derived one's
        "pnlFirst.Width", "pnlFirst.Left", "pnlBuiltIn.Left", "pnlSecond.Caption",
        // creation order: the constructor's components, then the descriptions' in turn;
        // pnlUntouched was neither created nor changed by a description
        "Loaded pnlBuiltIn", "Loaded pnlBase", "Loaded pnlInner", "Loaded pnlFirst",
        "Loaded pnlSecond", "Loaded form frmDerived"};
    EXPECT_EQ(Log(), expected);
    std::vector<std::string> order;
    // The order of Components is the order of creation, and it matches the order of the Loaded
    // entries once pnlUntouched is left out.
    for (TComponent* c : form->Components()) order.push_back(c->Name());
    EXPECT_EQ(order, (std::vector<std::string>{"pnlBuiltIn", "pnlUntouched", "pnlBase", "pnlInner",
                                               "pnlFirst", "pnlSecond"}));
    EXPECT_EQ(Panel(*form, "pnlFirst").Buddy, &Panel(*form, "pnlSecond"));
    // References must be filled in before the first Loaded runs, so that a component can use its
    // partners there.
    EXPECT_TRUE(Panel(*form, "pnlFirst").BuddySetWhenLoaded);
}

// A reference may name a component declared later, the component itself or the form. Resolving
// each one as it is read would fail on pnlLater, which does not exist yet when ActiveControl is
// read.
TEST_F(FormReaderTest, ResolvesReferencesOnceEveryDescriptionIsApplied) {
    RegisterForms(R"(TfrmTestBase frmBase {
  ActiveControl = pnlA
  TTestPanel pnlA { Link = frmBase Buddy = pnlA }
})",
                  R"(TfrmTestDerived frmDerived {
  ActiveControl = pnlLater
  TTestPanel pnlLater { Link = frmDerived Buddy = pnlA }
})");
    auto form = CreateDerived();
    auto& f = dynamic_cast<TTestForm&>(*form);
    // Both descriptions set ActiveControl; the derived one replaces the base's pnlA.
    EXPECT_EQ(f.ActiveControl, &Panel(f, "pnlLater"));
    // The base's description still knows the form by the name it gave it.
    EXPECT_EQ(Panel(f, "pnlA").Link, &f);
    EXPECT_EQ(Panel(f, "pnlA").Buddy, &Panel(f, "pnlA"));
    EXPECT_EQ(Panel(f, "pnlLater").Link, &f);
    EXPECT_EQ(Panel(f, "pnlLater").Buddy, &Panel(f, "pnlA"));
}

// One property for each way of converting a value. The derived description then touches the same
// panel again, to show what a second pass leaves alone.
TEST_F(FormReaderTest, HandsEveryKindOfValueToTheSetters) {
    RegisterForms(R"(TfrmTestBase frmBase {
  TTestPanel pnl {
    Color = 0xFF0000
    Ratio = 2.5
    Visible = false
    Align = alClient
    Items = [ "Não", "", "a \"b\"" ]
    Options = [ opOne opTwo ]
    Font = { Name = "Arial" Height = -13 Style = [fsBold fsItalic] Color = clRed }
    Mask = ">nnnn; "
  }
  TTestPanel pnlSystemColor { Color = clBtnFace }
})",
                  R"(TfrmTestDerived frmDerived {
  pnl { Font = { Height = -11 } }
})");
    auto form = CreateDerived();
    TTestPanel& p = Panel(*form, "pnl");
    // The low byte of a TColor is red and the third is blue, so 0xFF0000 is blue, unlike the order
    // used on the web.
    EXPECT_EQ(p.Color, clBlue);
    EXPECT_DOUBLE_EQ(p.Ratio, 2.5);
    EXPECT_FALSE(p.Visible);
    EXPECT_EQ(p.Align, TAlign::alClient);
    // The empty text keeps its place in the list, and the escaped quotes arrive as plain ones.
    EXPECT_EQ(p.Items, (std::vector<std::string>{"Não", "", "a \"b\""}));
    EXPECT_EQ(p.Options, (std::vector<std::string>{"opOne", "opTwo"}));
    EXPECT_EQ(p.Mask, ">nnnn; ");
    // The derived description changes the font's height only; the rest stays the base's.
    EXPECT_EQ(p.Font.Name, "Arial");
    EXPECT_EQ(p.Font.Height, -11);
    EXPECT_EQ(p.Font.Style, (TFontStyles{fsBold, fsItalic}));
    EXPECT_EQ(p.Font.Color, clRed);
    EXPECT_EQ(Panel(*form, "pnlSystemColor").Color, clBtnFace);
}

TEST_F(FormReaderTest, ReadsDescriptionsGivenDirectly) {
    // The class is registered with an empty description because ReadForm gets its descriptions
    // from the caller.
    TClassRegistry::Instance().RegisterForm(
        "TfrmTestBase", "TTestForm", [](TComponent* o) { return new TTestBaseForm(o); }, "",
        "base.desc");
    FormDescription first = ParseFormDescription(
        "TfrmTestBase one { Caption = \"one\" Width = 1 TTestPanel p { Left = 1 } }", "one");
    // Names the parent class TTestForm, which is accepted for a form derived from it. The place in
    // the list passed to ReadForm decides which values win, not the class.
    FormDescription second =
        ParseFormDescription("TTestForm two { Caption = \"two\" p { Left = 2 } }", "two");
    TTestBaseForm form(nullptr);
    // Passes pointers to the two local descriptions, which stay alive through the call. The second
    // one changes p without a class, as the first has already created it: Left goes from 1 to 2,
    // while the form's Width stays 1.
    ReadForm(form, {&first, &second});
    EXPECT_EQ(form.Name(), "two");
    EXPECT_EQ(form.Caption, "two");
    EXPECT_EQ(form.Width, 1);
    EXPECT_EQ(Panel(form, "p").Left, 2);
}

// A property declared once answers both ways: the description sets it, the automation reads it
// back; a value only shown cannot be set; an ignored setting is still checked and never shown.
TEST_F(FormReaderTest, PropertiesAreReadBackThroughTheirTables) {
    struct TShown : TComponent {
        HOST_CLASS(TTestShown)
      public:
        using TComponent::TComponent;
        int Width = 0;
        int width() const { return Width; }
    };
    auto& r = TClassRegistry::Instance();
    // Naming TComponent as the parent makes inherited properties such as Name readable through
    // this class. There is no factory, since the test builds the object itself.
    r.Register("TTestShown", "TComponent", nullptr, [](TPropertyTable& t) {
        // The getter serves GetPropertyText and the lambda serves descriptions, both from a single
        // declaration.
        prop::Int<TShown>(t, "Width", &TShown::width, [](TShown& s, int v) { s.Width = v; });
        prop::ReadOnly<TShown>(t, "Twice",
                               [](const TShown& s) { return std::to_string(2 * s.Width); });
        prop::Ignored(t, "Legacy", FormValue::Kind::Boolean);
    });
    // The least a setter needs in order to run without a form. Fail must not return, as setters
    // count on it to end the conversion, and its text starts with the word of the value.
    struct Reader : TFormReaderContext {
        [[noreturn]] void Fail(const FormValue& at, const std::string& problem) override {
            throw std::runtime_error(at.word + ": " + problem);
        }
        const std::any& Handler(const FormValue&) override { throw std::logic_error("none"); }
        void Reference(const FormValue&, std::function<void(TComponent*)>) override {}
    } ctx;
    // Finds the setter by the object's class name, as a reader would. The value is taken by copy,
    // and its word is replaced by the property's name, so a failure message starts with that name,
    // as in "Legacy: expected true or false".
    auto set = [&](TComponent& c, const char* name, FormValue v) {
        const auto* setter = r.FindProperty(c.ClassName(), name);
        if (!setter) throw std::runtime_error(std::string("unknown property ") + name);
        v.word = name;
        (*setter)(c, v, ctx);
    };
    // The kind of three is left at its default, which the Width setter takes as a whole number.
    FormValue three, yes;
    three.integer = 3;
    yes.kind = FormValue::Kind::Boolean;
    yes.boolean = true;

    TShown s(nullptr);
    s.SetName("shown");
    set(s, "Width", three);
    set(s, "Legacy", yes);
    std::string text;
    ASSERT_TRUE(s.GetPropertyText("Width", text));
    EXPECT_EQ(text, "3");
    // Computed on each reading from the Width set above: twice 3 is 6.
    ASSERT_TRUE(s.GetPropertyText("Twice", text));
    EXPECT_EQ(text, "6");
    ASSERT_TRUE(s.GetPropertyText("Name", text));  // from TComponent, registered by the run-time
    EXPECT_EQ(text, "shown");
    EXPECT_FALSE(s.GetPropertyText("Legacy", text));  // a setting without effect shows nothing
    // Either way of refusing counts here: the lambda throws when there is no setter, and
    // Reader::Fail throws when a setter rejects the value.
    EXPECT_THROW(set(s, "Twice", three), std::runtime_error);
    try {
        set(s, "Legacy", three);
        ADD_FAILURE() << "an ignored setting took a number";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Legacy: expected true or false");
    }
    // TearDown does not know this class, so it is removed here.
    r.Unregister("TTestShown");
}

TEST_F(FormReaderTest, ReportsEachFaultWithSourceLineAndWord) {
    // The fault is in the derived form's description when the case gives one; the other stays
    // an empty form.
    struct Case {
        const char* name;
        const char* base;
        const char* derived;
        int line;
        const char* word;
        const char* problem;
    } cases[] = {
        {"syntax error in the base", "TfrmTestBase b {\n  Width 3\n}", nullptr, 2, "3",
         "expected '='"},
        {"unknown class", "TfrmTestBase b {\n  TNoSuchPanel p { }\n}", nullptr, 2, "TNoSuchPanel",
         "unknown class"},
        {"abstract class", "TfrmTestBase b {\n\n  TTestAbstract p { }\n}", nullptr, 3,
         "TTestAbstract", "cannot be created"},
        {"factory keeps the component", "TfrmTestBase b {\n  TTestOrphan p { }\n}", nullptr, 2,
         "TTestOrphan", "did not give the component"},
        {"unknown property of the form", nullptr, "TfrmTestDerived d {\n  Colour = clRed\n}", 2,
         "Colour", "unknown property of TfrmTestDerived"},
        {"unknown property of a component",
         "TfrmTestBase b {\n  TTestPanel p {\n    Top = 1\n  }\n}", nullptr, 3, "Top",
         "unknown property of TTestPanel"},
        {"handler not published", nullptr, "TfrmTestDerived d {\n  OnCreate = FormShow\n}", 2,
         "FormShow", "publishes no handler"},
        {"handler written as text", nullptr, "TfrmTestDerived d {\n  OnCreate = \"FormCreate\"\n}",
         2, "\"FormCreate\"", "expected a handler's name"},
        {"handler of another signature", nullptr, "TfrmTestDerived d {\n  OnCreate = FormClose\n}",
         2, "FormClose", "wrong arguments"},
        {"text for a number", "TfrmTestBase b {\n  Width = \"300\"\n}", nullptr, 2, "\"300\"",
         "expected a whole number"},
        {"unknown constant", "TfrmTestBase b {\n  TTestPanel p { Align = alMiddle }\n}", nullptr, 2,
         "alMiddle", "unknown constant"},
        {"number in a list of texts",
         "TfrmTestBase b {\n  TTestPanel p {\n    Items = [ \"a\" 2 ]\n  }\n}", nullptr, 3, "2",
         "expected a text"},
        {"unknown font member",
         "TfrmTestBase b {\n  TTestPanel p {\n    Font = {\n      Weight = 1 } }\n}", nullptr, 4,
         "Weight", "unknown font property"},
        {"component refuses the value", "TfrmTestBase b {\n  TTestPanel p { Mask = \"??\" }\n}",
         nullptr, 2, "\"??\"", "máscara inválida"},
        {"duplicate name in one description",
         "TfrmTestBase b {\n  TTestPanel p { }\n  TTestPanel p { }\n}", nullptr, 3, "p",
         "duplicate component name"},
        {"derived declares the base's component again", "TfrmTestBase b {\n  TTestPanel p { }\n}",
         "TfrmTestDerived d {\n\n  TTestPanel p { }\n}", 3, "p", "duplicate component name"},
        {"declares a constructor's component again",
         "TfrmTestBase b {\n  TTestPanel pnlBuiltIn { }\n}", nullptr, 2, "pnlBuiltIn",
         "duplicate component name"},
        {"component named like the form", nullptr, "TfrmTestDerived d {\n  TTestPanel d { }\n}", 2,
         "d", "duplicate component name"},
        {"unknown component", nullptr, "TfrmTestDerived d {\n  pnlNone { Left = 1 }\n}", 2,
         "pnlNone", "unknown component"},
        {"unknown reference", "TfrmTestBase b {\n  TTestPanel p {\n    Buddy = pnlNone\n  }\n}",
         nullptr, 3, "pnlNone", "unknown component"},
        {"reference to a component of another kind", "TfrmTestBase b {\n  ActiveControl = b\n}",
         nullptr, 2, "b", "not of the expected kind"},
        {"reference written as a number", nullptr, "TfrmTestDerived d {\n  ActiveControl = 7\n}", 2,
         "7", "expected a component's name"},
        {"form of another class", nullptr, "TTestPanel d { }", 1, "TTestPanel",
         "neither this class nor derived from it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault lies in the derived text whenever a case has one, even if it also gives a base
        // text that the fault depends on.
        const std::string source = c.derived ? "derived.desc" : "base.desc";
        SetUp();
        // Kept outside the try: registering a broken text must not throw, as the error is expected
        // when a form is created.
        RegisterForms(c.base ? c.base : "TfrmTestBase b { }",
                      c.derived ? c.derived : "TfrmTestDerived d { }");
        try {
            // The result is not kept, so a form that is wrongly accepted is destroyed at once.
            CreateDerived();
            ADD_FAILURE() << "no error";
        } catch (const EFormDescriptionError& e) {
            EXPECT_EQ(e.Description, source);
            EXPECT_EQ(e.Line, c.line);
            EXPECT_EQ(e.Word, c.word);
            std::string message = e.what();
            EXPECT_NE(message.find(source), std::string::npos) << message;
            EXPECT_NE(message.find("linha " + std::to_string(c.line)), std::string::npos)
                << message;
            EXPECT_NE(message.find(std::string("'") + c.word + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
        // A form abandoned on an error ran no Loaded.
        for (const std::string& entry : Log()) EXPECT_EQ(entry.find("Loaded"), std::string::npos);
        TearDown();
    }
}

// Damages a valid description at random. Each result must either be read in full or be refused
// with a description error, whichever stage finds the fault, the parser or the reader.
TEST_F(FormReaderTest, GarbledDescriptionsAreRefusedCleanly) {
    const std::string sample = R"(TfrmTestDerived frmDerived {
  Caption = "Situação" Width = 300 OnCreate = FormCreate ActiveControl = pnlA
  pnlBuiltIn { Left = 3 TTestPanel pnlA { Items = [ "a" "b" ] Buddy = pnlB } }
  TTestPanel pnlB { Font = { Name = "Arial" Style = [fsBold] } Align = alTop Link = frmDerived }
})";
    // The classes must be known to the registry, but their own texts stay empty because ReadForm
    // is given the damaged one.
    RegisterForms("", "");
    std::mt19937 random(489185);
    // Whole words, not single characters, so that more of the damaged texts get past the parser
    // and reach the reader. Some name classes that cannot be created or whose factory ignores the
    // owner.
    const std::vector<std::string> words = {
        "pnlA",        "pnlB",          "frmDerived", "TTestPanel", "Left", "FormCreate", "clRed",
        "1",           "\"x\"",         "[",          "]",          "{",    "}",          "=",
        "TTestOrphan", "TTestAbstract", "pnlBuiltIn"};
    for (int round = 0; round < 1500; ++round) {
        std::string text = sample;
        for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k) {
            // The position may be the end of the text, where a word can be added but nothing can
            // be erased. The blanks around an inserted word keep it from joining its neighbours.
            std::size_t at = random() % (text.size() + 1);
            if (random() % 2)
                text.insert(at, " " + words[random() % words.size()] + " ");
            else if (at < text.size())
                text.erase(at, 1 + random() % 6);
        }
        Log().clear();
        // A new form each round, since a refused description can leave a form half filled, and its
        // components would clash with those of the next round.
        TTestDerivedForm form(nullptr);
        try {
            FormDescription d = ParseFormDescription(text, "garbled.desc");
            ReadForm(form, {&d});
        } catch (const EFormDescriptionError& e) {
            EXPECT_EQ(e.Description, "garbled.desc");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected " << e.what() << " for: " << text;
        }
    }
}

// The value after "Width =" is missing. The second attempt must fail like the first, so a failed
// parse may not leave the class looking as if it had an empty or finished description.
TEST_F(FormReaderTest, ParseErrorIsRaisedAgainOnTheNextForm) {
    RegisterForms("TfrmTestBase b {\n  Width = \n", "TfrmTestDerived d { }");
    EXPECT_THROW(CreateDerived(), EFormDescriptionError);
    EXPECT_THROW(CreateDerived(), EFormDescriptionError);
}

// Both forms are alive at the same time and each must have components of its own. The second one
// gets the base's values and then the derived ones: Left becomes 1, then 9.
TEST_F(FormReaderTest, FormsOfOneClassAreEachReadInFull) {
    RegisterForms(kBase, "TfrmTestDerived frmDerived { pnlBase { Left = 9 } }");
    auto first = CreateDerived();
    auto second = CreateDerived();
    EXPECT_EQ(Panel(*second, "pnlBase").Left, 9);
    EXPECT_EQ(Panel(*second, "pnlInner").Caption, "inner");
    EXPECT_NE(&Panel(*first, "pnlBase"), &Panel(*second, "pnlBase"));
}

// SetUp registers the panel and form classes but not the two described forms, and RegisterForms is
// not called here. The form can still be constructed, as its constructor makes the panels
// directly; reading it has to fail with a description error.
TEST_F(FormReaderTest, RefusesAFormWhoseClassIsNotRegistered) {
    TTestDerivedForm form(nullptr);
    EXPECT_THROW(ApplyFormDescriptions(form), EFormDescriptionError);
}

}  // namespace
}  // namespace host
