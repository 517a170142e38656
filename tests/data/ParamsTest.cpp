// Parameters and the date texts that fields, parameters and the trace share.
#include <gtest/gtest.h>

#include <cmath>

#include "host/data/DateTimeText.h"
#include "host/data/Params.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Trace.h"

using namespace host;

namespace {

TEST(Params, ValuesKeepTheirKindAndConvertOnReading) {
    TParams params;
    TParam* text = params.CreateParam(TDataType::ftUnknown, "CDFILIAL");
    TParam* date = params.CreateParam(TDataType::ftUnknown, "DATAINI");
    TParam* typed = params.CreateParam(TDataType::ftDateTime, "DATAFIN");
    EXPECT_TRUE(text->IsNull());
    EXPECT_EQ(text->AsString(), "");

    text->SetAsString("0001");
    EXPECT_EQ(text->DataType(), TDataType::ftString);
    EXPECT_EQ(text->AsInteger(), 1);
    date->SetAsDate(46327);
    EXPECT_EQ(date->DataType(), TDataType::ftDate);
    EXPECT_EQ(date->AsString(), "01/11/2026");
    EXPECT_TRUE(std::holds_alternative<TDateValue>(date->Value()));
    typed->SetAsString("30/11/2026");
    EXPECT_EQ(typed->DataType(), TDataType::ftDateTime);  // a declared type stays
    EXPECT_DOUBLE_EQ(typed->AsDateTime(), 46356);
    text->SetAsString("T");
    EXPECT_THROW(text->AsDateTime(), EConvertError);
    EXPECT_THROW(text->AsInteger(), EConvertError);
    text->Clear();
    EXPECT_TRUE(text->IsNull());
}

TEST(Params, AreFoundByNameInOrderAndCopiedWhole) {
    TParams params;
    params.CreateParam(TDataType::ftString, "A")->SetAsString("1");
    params.CreateParam(TDataType::ftString, "B");
    EXPECT_EQ(params.FindParam("a"), params.Items(0));
    EXPECT_EQ(params.FindParam("C"), nullptr);
    EXPECT_EQ(params.Items(2), nullptr);
    EXPECT_EQ(params.Items(-1), nullptr);
    try {
        params.ParamByName("C");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parâmetro C não encontrado.");
    }
    std::string names;
    for (const TParam& p : params) names += p.Name();
    EXPECT_EQ(names, "AB");

    TParams copy = params;
    copy.ParamByName("A")->SetAsString("2");
    EXPECT_EQ(params.ParamByName("A")->AsString(), "1");
    EXPECT_EQ(copy.Count(), 2);
}

TEST(Params, ArePrintedAsACallsArgumentsAreTraced) {
    // A query's parameters and a call's arguments of the same values read the same in the trace.
    const struct {
        const char* set;  // how the parameter gets its value
        std::string text;
        TDateTime date;
        int whole;
        std::string printed;
    } cases[] = {
        {"text", "0001", 0, 0, "\"0001\""},
        {"text", "a\"b\\c", 0, 0, "\"a\\\"b\\\\c\""},
        {"date", "", 46327, 0, "2026-11-01"},
        {"date", "", 46356 + 86399.0 / 86400, 0, "2026-11-30 23:59:59"},  // a time of day shows
        {"date", "", -1.25, 0, "1899-12-29 06:00:00"},
        {"date", "", 1e300, 0, "1e+300"},  // outside the wire's range: the number it is
        {"integer", "", 0, -12, "-12"},
        {"none", "", 0, 0, "null"},
    };
    for (const auto& c : cases) {
        TParams params;
        TParam* p = params.CreateParam(TDataType::ftUnknown, "P");
        const std::string set = c.set;
        if (set == "text") p->SetAsString(c.text);
        if (set == "date") p->SetAsDateTime(c.date);
        if (set == "integer") p->SetAsInteger(c.whole);
        EXPECT_EQ(DescribeParams(params), "P=" + c.printed) << c.printed;
        EXPECT_EQ(FormatTraceCall("M", {p->Value()}), "M(" + c.printed + ")") << c.printed;
    }
}

TEST(DateTexts, FormatAndParseAroundTheEpoch) {
    const std::vector<std::pair<TDateTime, std::string>> shown = {
        {46327, "01/11/2026"},
        {46327.5, "01/11/2026 12:00:00"},
        {46327.75 + 1.0 / 86400, "01/11/2026 18:00:01"},
        {46327.9999999, "02/11/2026"},  // rounds to the second
        {0, "30/12/1899"},
        {-1.25, "29/12/1899 06:00:00"},
        {2, "01/01/1900"}};
    for (const auto& [value, text] : shown) {
        EXPECT_EQ(FormatDateTime(value), text) << value;
        TDateTime back = -99;
        ASSERT_TRUE(ParseDateTime(text, back)) << text;
        EXPECT_NEAR(back, value, 1.0 / 86400) << text;
    }
    EXPECT_EQ(FormatIsoDate(46327.5), "2026-11-01");
    EXPECT_EQ(FormatIsoDateTime(46327.5), "2026-11-01 12:00:00");

    TDateTime d = 0;
    EXPECT_TRUE(ParseDateTime("2026-11-01 14:00:00", d));
    EXPECT_DOUBLE_EQ(d, 46327 + 14.0 / 24);
    EXPECT_TRUE(ParseDateTime("2026-11-01T14:00", d));
    EXPECT_DOUBLE_EQ(d, 46327 + 14.0 / 24);
    for (const char* bad : {"", "  /  /    ", "31/11/2026", "01/13/2026", "2026-11-01 25:00",
                            "1/11/26", "01/11/2026x", "amanhã"})
        EXPECT_FALSE(ParseDateTime(bad, d)) << bad;
}

TEST(DateTexts, OnlyDatesInTheWiresRangeHaveAText) {
    const std::vector<std::pair<TDateTime, std::string>> shown = {
        {-657434, "01/01/0100"},
        {-657434.5, "01/01/0100 12:00:00"},
        {2958465 + 86399.0 / 86400, "31/12/9999 23:59:59"},
        {2958465.9999999, "31/12/9999 23:59:59"},  // never rounds into the year 10000
        {-657435, ""},
        {2958466, ""},
        {-700000, ""},
        {1e300, ""},
        {-1e300, ""},
        {std::nan(""), ""},
        {HUGE_VAL, ""}};
    for (const auto& [value, text] : shown) {
        EXPECT_EQ(FormatDateTime(value), text) << value;
        EXPECT_EQ(FormatIsoDate(value).empty(), text.empty()) << value;
        EXPECT_EQ(FormatIsoDateTime(value).empty(), text.empty()) << value;
    }
    EXPECT_EQ(FormatIsoDateTime(-657434.5), "0100-01-01 12:00:00");
    TDateTime d = -99;
    EXPECT_TRUE(ParseDateTime("01/01/0100", d));
    EXPECT_DOUBLE_EQ(d, -657434);
    EXPECT_TRUE(ParseDateTime("9999-12-31 23:59:59", d));
    for (const char* before : {"31/12/0099", "0001-01-01", "0099-12-31 23:59"})
        EXPECT_FALSE(ParseDateTime(before, d)) << before;
}

}  // namespace
