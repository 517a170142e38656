// The data classes as form descriptions declare them: registry entries, property setters,
// field nesting, event binding and references to the shared database module.
#include <gtest/gtest.h>

#include <memory>

#include "Support.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/ClientDataSet.h"
#include "host/data/DBGeral.h"
#include "host/data/DataSource.h"
#include "host/data/Register.h"
#include "host/formdesc/FormParser.h"
#include "host/formdesc/FormReader.h"
#include "host/runtime/Events.h"
#include "host/runtime/Exceptions.h"

using namespace host;
using namespace datatest;

namespace {

// Checks that the data classes can be created and configured from form descriptions. The tests on
// this fixture create components through the class registry and set one property at a time with a
// fake reader; the FormReader tests parse a whole description and let ReadForm fill a form. In
// both, RegisterDataClasses has to run before a class is looked up. A property can refer by name
// to another component, to an object of the shared database module or to an event handler, and the
// tests check that the right object is found or the setting refused.
class Description : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterDataClasses();
        form = std::make_unique<TComponent>(nullptr);
    }
    // Creates a component through the registry, as the form reader does.
    template <class T>
    T* Create(const std::string& className, const std::string& name) {
        const TClassInfo* info = TClassRegistry::Instance().Find(className);
        EXPECT_TRUE(info && info->create) << className;
        auto* c = dynamic_cast<T*>(info->create(form.get()));
        EXPECT_NE(c, nullptr) << className;
        c->SetName(name);
        // Makes the component known to the reader by name, so that a later property can refer to
        // it, as DataSet = qryFilial does. A component has to be created here before it is named.
        reader.components[name] = c;
        return c;
    }
    std::unique_ptr<TComponent> form;
    FakeReader reader;
};

TEST_F(Description, ClassesDescendFromTheirKinds) {
    // Lineage lists the chain from the root class down to the class asked for, so index 1 is the
    // kind below TComponent and the last entry is the class itself.
    auto names = [](const std::string& cls) {
        std::vector<std::string> chain;
        for (const TClassInfo* c : TClassRegistry::Instance().Lineage(cls))
            chain.push_back(c->name);
        return chain;
    };
    EXPECT_EQ(
        names("TADOIBStringField"),
        (std::vector<std::string>{"TComponent", "TField", "TStringField", "TADOIBStringField"}));
    EXPECT_EQ(names("TADOIBQuery"),
              (std::vector<std::string>{"TComponent", "TDataSet", "TADOIBQuery"}));
    EXPECT_EQ(names("TClientDataSet").back(), "TClientDataSet");
    EXPECT_EQ(names("TDateTimeField")[1], "TField");
    // TField and TDataSet are registered as ancestors but have no create function, so a
    // description cannot make a bare one.
    EXPECT_FALSE(TClassRegistry::Instance().Find("TField")->create);
    EXPECT_FALSE(TClassRegistry::Instance().Find("TDataSet")->create);
}

TEST_F(Description, TheBranchQueryAsTheScreenDeclaresIt) {
    auto* qry = Create<TADOIBQuery>("TADOIBQuery", "qryFilial");
    // No component of this name was created here: it is found in the shared database module, and
    // the check further down compares the pointers.
    reader.Set(*qry, "ADOConnection", Id("adcGeral"));
    reader.Set(*qry, "DataBase", Id("dtbGeral"));
    reader.Set(*qry, "Transaction", Id("ibtGeral"));
    reader.Set(*qry, "ADOLockType", Id("ltReadOnly"));
    reader.Set(*qry, "ADOCursorLocation", Id("clUseClient"));
    reader.Set(*qry, "ADOCursorType", Id("ctKeyset"));
    reader.Set(*qry, "ADOCacheSize", Int(1));
    reader.Set(*qry, "ADOMaxRecords", Int(0));
    reader.Set(*qry, "ADOPrepared", Bool(false));
    reader.Set(*qry, "ParamCheck", Bool(true));
    reader.Set(*qry, "ADOEnableBCD", Bool(false));
    reader.Set(*qry, "Filtered", Bool(false));
    reader.Set(*qry, "CachedUpdates", Bool(false));
    // An empty list is a valid value for a set of options.
    reader.Set(*qry, "ExecuteOptions", List({}));
    reader.Set(*qry, "MarshalOptions", Id("moMarshalAll"));
    reader.Set(*qry, "AutoCalcFields", Bool(true));
    reader.Set(*qry, "ObjectView", Bool(false));
    reader.Set(*qry, "Constraints", List({}));
    // Each entry in braces becomes one parameter, and the list keeps their order.
    reader.Set(*qry, "Params",
               List({Obj({{"Name", Str("P_CDFILIAL")},
                          {"DataType", Id("ftString")},
                          {"ParamType", Id("ptUnknown")}}),
                     Obj({{"Name", Str("P_TCDFILIAL")},
                          {"DataType", Id("ftString")},
                          {"ParamType", Id("ptUnknown")}})}));
    // One string per line of the statement. The second condition does not depend on the row, so
    // when P_TCDFILIAL is 'T' every branch is returned whatever P_CDFILIAL holds.
    reader.Set(*qry, "SQL",
               List({Str("SELECT CDFILIAL, NMFILIAL"), Str("FROM FILIAL"),
                     Str("WHERE (CDFILIAL = :P_CDFILIAL) OR (:P_TCDFILIAL = 'T')"),
                     Str("ORDER BY CDFILIAL "), Str("")}));

    EXPECT_EQ(qry->Connection(), dtmDBGeral().adcGeral);
    EXPECT_EQ(qry->Database(), dtmDBGeral().dtbGeral);
    EXPECT_EQ(qry->Transaction(), dtmDBGeral().ibtGeral);
    // The empty last line and the trailing blank in the line before it must be kept: five strings
    // in, five lines out.
    ASSERT_EQ(qry->SQL().size(), 5u);
    EXPECT_EQ(qry->SQL()[3], "ORDER BY CDFILIAL ");
    // The SQL was set after the parameters and with ParamCheck on, yet the list must still hold
    // just the two declared entries, with their types.
    ASSERT_EQ(qry->Params().Count(), 2);
    std::vector<std::string> names;
    for (const TParam& p : qry->Params()) {
        names.push_back(p.Name());
        EXPECT_EQ(p.DataType(), TDataType::ftString);
        EXPECT_EQ(p.ParamType(), TParamType::ptUnknown);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"P_CDFILIAL", "P_TCDFILIAL"}));

    auto* cd = Create<TADOIBStringField>("TADOIBStringField", "qryFilialCDFILIAL");
    reader.Set(*cd, "FieldName", Str("CDFILIAL"));
    reader.Set(*cd, "Size", Int(4));
    reader.Set(*cd, "DisplayLabel", Str("Código"));
    reader.Set(*cd, "Required", Bool(true));
    // Attaching comes after the properties, and the order of these calls is the order of the
    // fields in the query.
    cd->SetParentComponent(qry);
    auto* nm = Create<TADOIBStringField>("TADOIBStringField", "qryFilialNMFILIAL");
    reader.Set(*nm, "FieldName", Str("NMFILIAL"));
    reader.Set(*nm, "Size", Int(30));
    reader.Set(*nm, "DisplayLabel", Str("Nome"));
    nm->SetParentComponent(qry);
    EXPECT_EQ(qry->Fields(), (std::vector<TField*>{cd, nm}));
    EXPECT_TRUE(cd->Required());
    EXPECT_EQ(cd->Size(), 4);
    EXPECT_EQ(nm->DisplayLabel(), "Nome");

    auto* dts = Create<TDataSource>("TDataSource", "dtsFilial");
    // This name is found among the components made by Create, not in the database module.
    reader.Set(*dts, "DataSet", Id("qryFilial"));
    EXPECT_EQ(dts->DataSet(), qry);
}

TEST_F(Description, SettingsThatDoNotFitAreRefused) {
    auto* qry = Create<TADOIBQuery>("TADOIBQuery", "qryFilial");
    auto* cds = Create<TClientDataSet>("TClientDataSet", "cdsCompanhia");
    // Each entry is wrong in one way: an unknown name, an object of another kind, an identifier in
    // the wrong case, text where a number belongs, an unknown option, a parameter without a name
    // or with an unknown key, two parameters whose names differ only in case, a data set to be
    // opened by the description, and an identifier where text belongs.
    const std::vector<std::tuple<TComponent*, std::string, FormValue>> bad = {
        {qry, "ADOConnection", Id("adcOutra")},
        {qry, "ADOConnection", Id("dtbGeral")},
        {qry, "ADOLockType", Id("ltReadonly")},
        {qry, "ADOCacheSize", Str("1")},
        {qry, "ExecuteOptions", List({Id("eoNada")})},
        {qry, "Params", List({Obj({{"DataType", Id("ftString")}})})},
        {qry, "Params", List({Obj({{"Name", Str("A")}, {"Tipo", Id("ftString")}})})},
        {qry, "Params", List({Obj({{"Name", Str("A")}}), Obj({{"Name", Str("a")}})})},
        {qry, "Active", Bool(true)},
        {cds, "Active", Bool(true)},
        {cds, "ProviderName", Id("dspCompanhia")}};
    for (const auto& [c, prop, value] : bad)
        EXPECT_THROW(reader.Set(*c, prop, value), EFormDescriptionError)
            << prop << " " << value.word;
    // The two refused connections must not have left anything behind in the query.
    EXPECT_EQ(qry->Connection(), nullptr);
}

TEST_F(Description, AClientDataSetWithFieldsAndAnEvent) {
    auto* cds = Create<TClientDataSet>("TClientDataSet", "cdsDelivery");
    reader.Set(*cds, "ProviderName", Str("dspDelivery"));
    reader.Set(*cds, "Params", List({}));
    // False is accepted for Active; only true is refused, as the test above shows.
    reader.Set(*cds, "Active", Bool(false));
    EXPECT_EQ(cds->ProviderName(), "dspDelivery");

    auto* sit = Create<TStringField>("TStringField", "cdsDeliveryIDSITDEL");
    reader.Set(*sit, "FieldName", Str("IDSITDEL"));
    reader.Set(*sit, "Size", Int(1));
    reader.Set(*sit, "DisplayLabel", Str("Sit."));
    std::string seen;
    // The handler is stored under the name that the description uses and with the exact signature
    // of OnGetText, because the reader compares both.
    reader.handlers["cdsDeliveryIDSITDELGetText"] =
        std::function<void(TField*, std::string&, bool)>(
            [&](TField* f, std::string& text, bool) { text = "Sit" + f->AsString(); });
    reader.Set(*sit, "OnGetText", Id("cdsDeliveryIDSITDELGetText"));
    sit->SetParentComponent(cds);
    auto* voo = Create<TStringField>("TStringField", "cdsDeliveryCIA_VOO");
    reader.Set(*voo, "FieldName", Str("CIA_VOO"));
    reader.Set(*voo, "Size", Int(38));
    reader.Set(*voo, "Visible", Bool(false));
    voo->SetParentComponent(cds);
    auto* dt = Create<TDateTimeField>("TDateTimeField", "cdsDeliveryDTEMISDEL");
    reader.Set(*dt, "FieldName", Str("DTEMISDEL"));
    reader.Set(*dt, "DisplayLabel", Str("Data"));
    dt->SetParentComponent(cds);

    cds->LoadFromPacket({{{"IDSITDEL", TFieldType::ftString, 1},
                          {"CIA_VOO", TFieldType::ftString, 38},
                          {"DTEMISDEL", TFieldType::ftDateTime, 0}},
                         {{std::string("3"), std::string("AB 1234 GRU-REC"), TDateValue{46327}}}});
    // The stored value is "3", so the prefix proves that the handler was bound and called.
    EXPECT_EQ(sit->DisplayText(), "Sit3");
    EXPECT_FALSE(voo->Visible());
    EXPECT_EQ(dt->DisplayText(), "01/11/2026");
    EXPECT_EQ(voo->DisplayLabel(), "CIA_VOO");

    // The name exists this time, but the handler takes a single TObject*, so binding it to
    // OnGetText must fail instead of calling it with the wrong arguments.
    reader.handlers["Other"] = std::function<void(TObject*)>([](TObject*) {});
    EXPECT_THROW(reader.Set(*sit, "OnGetText", Id("Other")), EFormDescriptionError);
    // A date field has no size to set, unlike a text field.
    EXPECT_THROW(reader.Set(*dt, "Size", Int(8)), EFormDescriptionError);
}

}  // namespace

namespace {

// A form that publishes the one handler its description binds.
class TfrmDataTest : public TComponent {
    HOST_CLASS(TfrmDataTest)
  public:
    explicit TfrmDataTest(TComponent* owner) : TComponent(owner) {}
    // Ties the name written in the description to the method. The string must match the one after
    // OnGetText, or the event cannot be bound.
    void PublishHandlers(THandlerTable& table) override {
        table.Publish("cdsDeliveryIDSITDELGetText", this,
                      &TfrmDataTest::cdsDeliveryIDSITDELGetText);
    }
    // The last argument is ignored, so the text is the same for display and for editing. It starts
    // from AsString, which does not run this handler again.
    void cdsDeliveryIDSITDELGetText(TField* Sender, std::string& Text, bool) {
        Text = "Sit" + Sender->AsString();
    }
};

// The two data sources stand before the data sets that they name, so the reader can only resolve
// such references once all components exist. Fields are nested in their data set, which makes it
// their parent. The handler named by OnGetText has to be published by the form.
const char* kDescription = R"desc(
TfrmDataTest frmDataTest {
  TDataSource dtsFilial { DataSet = qryFilial }
  TDataSource dtsDelivery { DataSet = cdsDelivery }
  TADOIBQuery qryFilial {
    ADOConnection = adcGeral
    DataBase = dtbGeral
    Transaction = ibtGeral
    ADOLockType = ltReadOnly
    ADOCursorLocation = clUseClient
    ADOCursorType = ctKeyset
    ADOCacheSize = 1
    ADOMaxRecords = 0
    ADOPrepared = false
    ParamCheck = true
    Params = [ { Name = "P_CDFILIAL" DataType = ftString ParamType = ptUnknown }
               { Name = "P_TCDFILIAL" DataType = ftString ParamType = ptUnknown } ]
    SQL = [ "SELECT CDFILIAL, NMFILIAL" "FROM FILIAL"
            "WHERE (CDFILIAL = :P_CDFILIAL) OR (:P_TCDFILIAL = 'T')" "ORDER BY CDFILIAL " "" ]
    MarshalOptions = moMarshalAll
    TADOIBStringField qryFilialCDFILIAL {
      FieldName = "CDFILIAL" Size = 4 DisplayLabel = "Código" Required = true }
    TADOIBStringField qryFilialNMFILIAL { FieldName = "NMFILIAL" Size = 30 DisplayLabel = "Nome" }
  }
  TClientDataSet cdsDelivery {
    ProviderName = "dspDelivery"
    TStringField cdsDeliveryIDSITDEL {
      FieldName = "IDSITDEL" Size = 1 DisplayLabel = "Sit." OnGetText = cdsDeliveryIDSITDELGetText }
    TDateTimeField cdsDeliveryDTEMISDEL { FieldName = "DTEMISDEL" DisplayLabel = "Data" }
    TStringField cdsDeliveryCIA_VOO { FieldName = "CIA_VOO" Size = 38 Visible = false }
  }
}
)desc";

TEST(FormReader, ReadsTheDataPartOfAScreen) {
    RegisterDataClasses();
    // Adds the form class of this test to the registry as a descendant of TComponent, under the
    // name that the root of the description uses.
    TClassRegistry::Instance().Register(
        "TfrmDataTest", "TComponent", [](TComponent* o) { return new TfrmDataTest(o); }, nullptr);
    FormDescription d = ParseFormDescription(kDescription, "data test");
    // The test creates the form itself; ReadForm then fills it with the components of the
    // description.
    TfrmDataTest form(nullptr);
    ReadForm(form, {&d});

    auto* qry = dynamic_cast<TADOIBQuery*>(form.FindComponent("qryFilial"));
    auto* cds = dynamic_cast<TClientDataSet*>(form.FindComponent("cdsDelivery"));
    // A component that is absent or of another class gives null here, and the test stops before
    // using it.
    ASSERT_TRUE(qry && cds);
    // Both sources were declared ahead of their data sets, so this shows that forward references
    // are resolved.
    EXPECT_EQ(dynamic_cast<TDataSource*>(form.FindComponent("dtsFilial"))->DataSet(), qry);
    EXPECT_EQ(dynamic_cast<TDataSource*>(form.FindComponent("dtsDelivery"))->DataSet(), cds);
    EXPECT_EQ(qry->Connection(), dtmDBGeral().adcGeral);
    ASSERT_EQ(qry->Params().Count(), 2);
    // Items counts from 0, so this is the second parameter.
    EXPECT_EQ(qry->Params().Items(1)->Name(), "P_TCDFILIAL");
    ASSERT_EQ(qry->Fields().size(), 2u);
    EXPECT_EQ(qry->Fields()[0]->Name(), "qryFilialCDFILIAL");
    EXPECT_EQ(qry->Fields()[0]->DisplayLabel(), "Código");
    ASSERT_EQ(cds->Fields().size(), 3u);
    EXPECT_FALSE(cds->Fields()[2]->Visible());

    cds->LoadFromPacket({{{"IDSITDEL", TFieldType::ftString, 1},
                          {"DTEMISDEL", TFieldType::ftDateTime, 0},
                          {"CIA_VOO", TFieldType::ftString, 38}},
                         {{std::string("2"), TDateValue{46327}, std::string("AB 1234")}}});
    // The packet brings "2"; the prefix shows that ReadForm bound the event to the method of this
    // form.
    EXPECT_EQ(cds->FieldByName("IDSITDEL")->DisplayText(), "Sit2");
}

TEST(FormReader, AFieldOutsideADataSetIsAnErrorOfTheDescription) {
    RegisterDataClasses();
    FormDescription d = ParseFormDescription(
        "TComponent frm { TStringField fld { FieldName = \"A\" } }", "data test");
    TComponent form(nullptr);
    // The field sits directly under a plain component. SetParentComponent refuses that with
    // EDatabaseError, but whoever reads a form must get it as an error of the description.
    EXPECT_THROW(ReadForm(form, {&d}), EFormDescriptionError);
}

}  // namespace
