// The report definition as desk and server read it: the project's statement, the date binding
// of its period, and the markers of its query.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "wire/OleDate.h"
#include "wire/ReportDefinition.h"
#include "wire/SqlCheck.h"
#include "wire/SqlMarkers.h"

namespace {

wire::ReportDefinition Statement() {
    std::string error;
    auto d = wire::readReportDefinition(
        std::string(DELIVERY_SOURCE_DIR) + "/reports/espelho-delivery.report.json", &error);
    EXPECT_TRUE(d) << error;
    return d.value_or(wire::ReportDefinition{});
}

TEST(ReportDefinition, TheStatementsQueriesAreSingleSelects) {
    const wire::ReportDefinition d = Statement();
    EXPECT_EQ(wire::singleSelectProblem(d.QueryText()), "");
    int lookups = 0;
    for (const wire::ReportFilterItem& item : d.Filter) {
        if (item.Lookup.empty()) continue;
        ++lookups;
        EXPECT_EQ(wire::singleSelectProblem(wire::joinLines(item.Lookup)), "") << item.Label;
    }
    EXPECT_EQ(lookups, 2);
}

TEST(ReportDefinition, DatesBindAtTheStartOrTheEndOfTheirDay) {
    const wire::ReportDefinition d = Statement();
    // 46327 is 2026-11-01; a time of day is dropped.
    EXPECT_EQ(wire::boundDateText(d, "DATAINI", 46327.75), "2026-11-01 00:00:00");
    EXPECT_EQ(wire::boundDateText(d, "dataini", 46327), "2026-11-01 00:00:00");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", 46356.999), "2026-11-30 23:59:59.999999");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", 2958465.5), "9999-12-31 23:59:59.999999");
    // Before the epoch the day is still the whole part: -1.25 is 1899-12-29 06:00.
    EXPECT_EQ(wire::boundDateText(d, "DATAINI", -1.25), "1899-12-29 00:00:00");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", -1.25), "1899-12-29 23:59:59.999999");
    for (const double outside : {1e300, -1e300, std::nan(""), wire::kMaxOleDateExclusive}) {
        EXPECT_EQ(wire::boundDateText(d, "DATAINI", outside), "") << outside;
        EXPECT_EQ(wire::boundDateText(d, "DATAFIN", outside), "") << outside;
    }
}

// A definition written before "end-of-day" bound its end as the start of the next day, for "<".
TEST(ReportDefinition, AnOlderNextDayBindStillTakesTheWholeLastDay) {
    wire::ReportDefinition d;
    d.Params = {{"DATAINI", "date", ""}, {"DATAFIN", "date", "next-day"}};
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", 46356.999), "2026-12-01 00:00:00");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", 46387), "2027-01-01 00:00:00");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", -1.25), "1899-12-30 00:00:00");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", 2958465), "9999-12-31 24:00:00");
    EXPECT_EQ(wire::boundDateText(d, "DATAFIN", wire::kMaxOleDateExclusive), "");
}

TEST(ReportDefinition, MarkersOutsideTextsAndComments) {
    std::vector<std::string> names;
    EXPECT_EQ(wire::positionalText("SELECT :A, ':B', \":C\", :a::text -- :D\n/* :E */ :F", names),
              "SELECT ?, ':B', \":C\", ?::text -- :D\n/* :E */ ?");
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "F"}));
    EXPECT_EQ(wire::markerNames("SELECT :A, :a, :B"), (std::vector<std::string>{"A", "B"}));
}

TEST(ReportDefinition, ABadFileSaysWhichAndWhat) {
    std::string error;
    EXPECT_FALSE(wire::readReportDefinition("/nonexistent/x.report.json", &error));
    EXPECT_NE(error.find("/nonexistent/x.report.json"), std::string::npos) << error;

    const struct {
        const char* content;
        const char* says;
    } cases[] = {
        {R"({"title":"T","code":"C","query":["SELECT 1")", "não é um JSON válido (a estrutura"},
        {"{\"title\":\"T\x01\",\"code\":\"C\",\"query\":[\"SELECT 1\"]}",
         "não é um JSON válido (um texto contém um caractere de controle sem escape)"},
        {R"(["SELECT 1"])", "não é um JSON válido (esperava um objeto)"},
        {R"({"title":"T","code":"C"})", "não tem a consulta"},
        {R"({"title":"T","code":"","query":["SELECT 1"]})", "não tem o texto \"code\""},
        {R"({"title":"T","code":"C","query":["SELECT 1"],"columns":[{"title":"A","width":0}]})",
         "largura fora de 1 a 200"},
    };
    const std::string path = testing::TempDir() + "bad.report.json";
    for (const auto& c : cases) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.content, f);
        std::fclose(f);
        error.clear();
        EXPECT_FALSE(wire::readReportDefinition(path, &error)) << c.content;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::remove(path.c_str());
}

}  // namespace
