// The report kit: which parameters a report's query has, and how the parameter event decides
// whether a report is produced.
#include "Support.h"
#include "host/data/Params.h"
#include "host/report/ReportDefinition.h"
#include "host/report/ReportDesignerDialog.h"
#include "host/runtime/Exceptions.h"

namespace ctltest {
namespace {

// A handler asks ExistParam first because ParamByName throws on an unknown name, so the two must
// agree on what counts as the same name.
TEST(ExistParam, TellsWhetherTheListHoldsTheNameAsParamByNameFindsIt) {
    host::TParams params;
    params.CreateParam(host::TDataType::ftDate, "DATAINI", host::TParamType::ptInput);
    params.CreateParam(host::TDataType::ftString, "CdFilial", host::TParamType::ptInput);
    // Case does not matter on either side: "dataini" finds the stored DATAINI, and "CDFILIAL"
    // finds the stored CdFilial.
    for (const char* name : {"DATAINI", "dataini", "CDFILIAL", "CdFilial"}) {
        EXPECT_TRUE(host::ExistParam(params, name)) << name;
        EXPECT_NO_THROW(params.ParamByName(name)) << name;
    }
    // Whole names are compared: "DATA" is a prefix of DATAINI and "DATAINIX" runs past it, and
    // neither is found. The empty name finds nothing too.
    for (const char* name : {"DATAFIN", "CDCIA", "DATA", "DATAINIX", ""}) {
        EXPECT_FALSE(host::ExistParam(params, name)) << name;
        EXPECT_THROW(params.ParamByName(name), host::EDatabaseError) << name;
    }
    EXPECT_FALSE(host::ExistParam(host::TParams(), "DATAINI"));
}

// One query with its declared parameters and the list that must come out. The name becomes the end
// of the test's name, so it has to be unique and made of letters and digits.
struct ParamsCase {
    const char* name;
    std::vector<std::string> query;
    std::vector<host::TReportParam> declared;
    std::vector<std::pair<std::string, host::TDataType>> expected;
};
// GoogleTest finds this by the argument's type and prints the case's name instead of the struct's
// bytes.
void PrintTo(const ParamsCase& c, std::ostream* os) {
    *os << c.name;
}

class CreateParams : public ::testing::TestWithParam<ParamsCase> {};

// Names and types are compared as one ordered list, so a parameter too many, a missing one, a
// wrong type or a changed order fails the case.
TEST_P(CreateParams, HoldsTheQuerysParametersDeclaredOnesFirst) {
    host::TReportDefinition d;
    d.Title = "Espelho do Delivery";
    d.Query = GetParam().query;
    d.Params = GetParam().declared;
    host::TParams params = d.CreateParams();
    std::vector<std::pair<std::string, host::TDataType>> got;
    for (const host::TParam& p : params) got.emplace_back(p.Name(), p.DataType());
    EXPECT_EQ(got, GetParam().expected);
}

using host::TDataType;
// In the first case the query names CDFILIAL first, yet the declared order puts DATAINI and
// DATAFIN ahead of it. In the second, CDCIA stands twice in the query but comes out once, and the
// undeclared names follow in the order the query first uses them. The third has colons inside
// single and double quotes, a doubled quote within a text and a "::date" cast, and none of these
// makes a parameter. In the fourth, ":cdfilial" matches the declared CDFILIAL, whose spelling is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Queries, CreateParams,
    ::testing::Values(
        ParamsCase{"DeclaredOrderFirst",
                   {"SELECT * FROM DELIVERY", "WHERE CDFILIAL = :CDFILIAL",
                    "AND DTEMISDEL BETWEEN :DATAINI AND :DATAFIN"},
                   {{"DATAINI", "date", ""}, {"DATAFIN", "date", ""}, {"CDFILIAL", "text", ""}},
                   {{"DATAINI", TDataType::ftDate},
                    {"DATAFIN", TDataType::ftDate},
                    {"CDFILIAL", TDataType::ftString}}},
        ParamsCase{"UndeclaredAfterAsText",
                   {"SELECT * FROM DELIVERY WHERE (:CDCIA = 'T' OR CDCIA = :CDCIA)",
                    "AND (:DELIVERY = 'T' OR NRDELIVERY = :DELIVERY) AND DTEMISDEL >= :DATAINI"},
                   {{"DATAINI", "date", ""}},
                   {{"DATAINI", TDataType::ftDate},
                    {"CDCIA", TDataType::ftString},
                    {"DELIVERY", TDataType::ftString}}},
        ParamsCase{"QuotedAndCastsIgnored",
                   {"SELECT ':NAOE' AS A, \"col:X\" FROM T", "WHERE D >= :DATAINI::date",
                    "AND E = 'x:Y''s' AND F = :F_1"},
                   {},
                   {{"DATAINI", TDataType::ftString}, {"F_1", TDataType::ftString}}},
        ParamsCase{"DeclaredButUnusedLeftOut",
                   {"SELECT * FROM FILIAL WHERE CDFILIAL = :cdfilial"},
                   {{"CDFILIAL", "text", ""}, {"DATAINI", "date", ""}},
                   {{"CDFILIAL", TDataType::ftString}}},
        ParamsCase{"NoParameters", {"SELECT 1"}, {{"DATAINI", "date", ""}}, {}}),
    [](const ::testing::TestParamInfo<ParamsCase>& i) { return i.param.name; });

// Runs a report with recorders in place of the real producer and stop listener. A run should leave
// a line in one of the two lists: produced when its parameters went through, stopped when the
// handler ended it.
class ReportRun : public ::testing::Test {
  protected:
    void SetUp() override {
        report.Title = "Espelho do Delivery";
        report.Code = "ATE01300";
        // The query uses CDFILIAL before DATAINI while the declarations have them the other way
        // round, so the lines expected below also show that the declared order reaches the
        // producer.
        report.Query = {
            "SELECT * FROM DELIVERY WHERE CDFILIAL = :CDFILIAL AND DTEMISDEL >= :DATAINI"};
        report.Params = {{"DATAINI", "date", ""}, {"CDFILIAL", "text", ""}};
        // DescribeParams turns the values into text at the moment of the call, so the tests
        // compare plain strings and keep no parameters.
        host::SetReportProducer([this](const host::TReportDefinition& r, const host::TParams& p) {
            produced.push_back(r.Title + ": " + host::DescribeParams(p));
        });
        host::SetReportStopListener(
            [this](const host::TReportDefinition& r) { stopped.push_back(r.Title); });
    }
    void TearDown() override {
        // Both hooks are set outside the fixture and hold its this pointer. Left in place, they
        // would be called on a destroyed object by the next report run.
        host::SetReportProducer(nullptr);
        host::SetReportStopListener(nullptr);
    }
    host::TReportDefinition report;
    host::TReportDesignerDialog dialog{nullptr};
    std::vector<std::string> produced, stopped;
};

TEST_F(ReportRun, FilledParametersGoToTheProducer) {
    int events = 0;
    // The flag comes in false, so a handler that leaves it alone lets the run go on.
    dialog.BeforeGetQueryParams = [&](host::TParams& params, bool& cancel) {
        ++events;
        EXPECT_FALSE(cancel);
        ASSERT_TRUE(host::ExistParam(params, "DATAINI"));
        // The number counts days from 30 December 1899: 1 January 2026 is 46023, and 304 days
        // later, 46327, is 2026-11-01, the date in the line below.
        params.ParamByName("DATAINI")->SetAsDate(46327);
        params.ParamByName("CDFILIAL")->SetAsString("0001");
    };
    EXPECT_TRUE(dialog.Execute(report));
    EXPECT_EQ(events, 1);
    EXPECT_EQ(
        produced,
        (std::vector<std::string>{"Espelho do Delivery: DATAINI=2026-11-01 CDFILIAL=\"0001\""}));
    EXPECT_TRUE(stopped.empty());
}

// The flag stops the run even though a parameter was already filled in. Unlike an exception, it
// reaches the caller just as a false result.
TEST_F(ReportRun, TrueFlagStopsTheRun) {
    dialog.BeforeGetQueryParams = [](host::TParams& params, bool& cancel) {
        params.ParamByName("CDFILIAL")->SetAsString("0001");
        cancel = true;
    };
    EXPECT_FALSE(dialog.Execute(report));
    EXPECT_TRUE(produced.empty());
    EXPECT_EQ(stopped, (std::vector<std::string>{"Espelho do Delivery"}));
}

// An exception takes both ways out: the stop listener is told, and the exception still leaves
// Execute with its own type, so the caller can tell a silent abort from a failure with a message.
TEST_F(ReportRun, ExceptionStopsTheRunAndGoesOnToTheCaller) {
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "with a message");
        // Both rounds use the same fixture, so the lists are emptied or the second round would
        // find the first one's stop.
        produced.clear();
        stopped.clear();
        dialog.BeforeGetQueryParams = [silent](host::TParams&, bool&) {
            // Abort throws EAbort, so in the silent round the line after it is not reached.
            if (silent) host::Abort();
            throw host::ESocketError("Connection refused (127.0.0.1:21300)");
        };
        if (silent)
            EXPECT_THROW(dialog.Execute(report), host::EAbort);
        else
            EXPECT_THROW(dialog.Execute(report), host::ESocketError);
        EXPECT_TRUE(produced.empty());
        EXPECT_EQ(stopped, (std::vector<std::string>{"Espelho do Delivery"}));
    }
}

// A missing handler is not a cancel: the report is produced, and parameters without a value are
// described as null.
TEST_F(ReportRun, WithoutAHandlerTheParametersGoAsTheyAre) {
    EXPECT_TRUE(dialog.Execute(report));
    EXPECT_EQ(produced,
              (std::vector<std::string>{"Espelho do Delivery: DATAINI=null CDFILIAL=null"}));
}

TEST_F(ReportRun, WithoutAProducerTheRunTellsItsParameters) {
    // Takes away the recorder that SetUp installed, which leaves the run with no producer at all.
    host::SetReportProducer(nullptr);
    // The run now shows a message; the scope records it instead of opening a box that would wait
    // for a user.
    DialogScope dialogs;
    dialog.BeforeGetQueryParams = [](host::TParams& params, bool&) {
        params.ParamByName("DATAINI")->SetAsDate(46327);
        params.ParamByName("CDFILIAL")->SetAsString("0001");
    };
    EXPECT_TRUE(dialog.Execute(report));
    // An assertion and not an expectation, because the next lines index the first message.
    ASSERT_EQ(dialogs->messages.size(), 1u);
    // Searched for as a part of the text, so the words around the parameters may change freely.
    EXPECT_NE(dialogs->messages[0].text.find("DATAINI=2026-11-01 CDFILIAL=\"0001\""),
              std::string::npos)
        << dialogs->messages[0].text;
}

}  // namespace
}  // namespace ctltest
