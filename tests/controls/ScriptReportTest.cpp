// A report run under a script: the line that tells its parameters, and the statement made from
// the run the form handed down (what --report-out writes its files from).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/automation/ScriptRunner.h"
#include "host/report/ReportDesignerDialog.h"

namespace {

TEST(ScriptReportRun, TheStatementIsMadeFromTheRunTheFormHandedDown) {
    host::TReportDefinition report;
    report.Title = "Espelho do Delivery";
    report.Query = {"SELECT * FROM DELIVERY WHERE CDFILIAL = :CDFILIAL"};
    report.Params = {{"CDFILIAL", "text", ""}};
    host::TReportRun run;
    run.Output = host::TReportOutput::Csv;
    run.Messages = [](const std::string& key) { return key == "Sit1" ? "Nf" : ""; };

    std::vector<std::string> seen;
    host::TScriptRunner::Hooks hooks;
    hooks.produce = [&seen](const host::TReportDefinition& r, const host::TParams&,
                            const host::TReportRun& given) {
        seen.push_back(r.Title + (given.Messages ? " Sit1=" + given.Messages("Sit1") : ""));
        return std::vector<std::string>{"made"};
    };
    std::ostringstream out;
    {
        host::TScriptRunner runner(out, hooks);
        host::TReportDesignerDialog dialog(nullptr);
        dialog.BeforeGetQueryParams = [](host::TParams& params, bool&) {
            params.ParamByName("CDFILIAL")->SetAsString("0001");
        };
        EXPECT_TRUE(dialog.Execute(report, run));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Espelho do Delivery Sit1=Nf"}));
    EXPECT_EQ(out.str(), "report \"Espelho do Delivery\" params CDFILIAL=\"0001\"\nmade\n");
}

}  // namespace
