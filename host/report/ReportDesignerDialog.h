#pragma once
// The report dialog: runs a report definition. Before it uses the query's parameters it raises
// BeforeGetQueryParams; a true flag or an exception stops the run and nothing is produced.
#include <cstddef>
#include <functional>
#include <string>

#include "ReportDefinition.h"
#include "ReportRun.h"
#include "host/data/Params.h"
#include "host/runtime/Component.h"

namespace host {

using TBeforeGetQueryParamsEvent = std::function<void(TParams& Params, bool& Cancel)>;

// True when the list holds a parameter of that name (names compare as the list's ParamByName).
bool ExistParam(const TParams& params, const std::string& name);

// What happens to a report once its parameters are filled, told what the run asks for. The
// host installs the producer; until then a run only reports its parameter values.
using TReportProducer =
    std::function<void(const TReportDefinition&, const TParams&, const TReportRun&)>;
void SetReportProducer(TReportProducer producer);
// A producer that looks only at the report and its parameters (the tests').
using TParamsProducer = std::function<void(const TReportDefinition&, const TParams&)>;
void SetReportProducer(TParamsProducer producer);
void SetReportProducer(std::nullptr_t);
// Told of every run that ends without a report (automation prints it).
using TReportStopListener = std::function<void(const TReportDefinition&)>;
void SetReportStopListener(TReportStopListener listener);

class TReportDesignerDialog : public TComponent {
    HOST_CLASS(TReportDesignerDialog)
  public:
    using TComponent::TComponent;
    TBeforeGetQueryParamsEvent BeforeGetQueryParams;
    // Runs the report as RUN says; true when it was produced. An exception from the event
    // stops the run and goes on to the caller.
    bool Execute(const TReportDefinition& report, const TReportRun& run = {});
};

}  // namespace host
