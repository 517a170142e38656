/*
 * Runs a report in a fixed order: build the parameters from the definition, let the form's event
 * fill or cancel them, then hand them to the installed producer. The producer and the stop
 * listener are shared by all dialogs of the process, and setting one replaces the one before.
 */
#include "ReportDesignerDialog.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "host/runtime/DialogService.h"

namespace host {

namespace {
TReportProducer& Producer() {
    static TReportProducer p;
    return p;
}
TReportStopListener& StopListener() {
    static TReportStopListener l;
    return l;
}

}  // namespace

bool ExistParam(const TParams& params, const std::string& name) {
    return params.FindParam(name) != nullptr;
}

void SetReportProducer(TReportProducer producer) {
    Producer() = std::move(producer);
}
void SetReportProducer(TParamsProducer producer) {
    // An empty function has to be caught here: wrapped in the lambda below it would make the
    // producer look installed, and a run would throw std::bad_function_call instead of showing its
    // message.
    if (!producer) {
        Producer() = nullptr;
        return;
    }
    Producer() = [producer = std::move(producer)](const TReportDefinition& report,
                                                  const TParams& params,
                                                  const TReportRun&) { producer(report, params); };
}
void SetReportProducer(std::nullptr_t) {
    Producer() = nullptr;
}
void SetReportStopListener(TReportStopListener listener) {
    StopListener() = std::move(listener);
}

bool TReportDesignerDialog::Execute(const TReportDefinition& report, const TReportRun& run) {
    TParams params = report.CreateParams();
    bool cancel = false;
    try {
        if (BeforeGetQueryParams) BeforeGetQueryParams(params, cancel);
    } catch (...) {
        // The listener is told before the rethrow, which leaves this function.
        if (StopListener()) StopListener()(report);
        throw;
    }
    if (cancel) {
        if (StopListener()) StopListener()(report);
        return false;
    }
    if (Producer()) {
        Producer()(report, params, run);
    } else {
        Dialogs().MessageDlg("Relatório \"" + report.Title +
                                 "\" pronto com os parâmetros: " + DescribeParams(params),
                             TMsgDlgType::mtInformation, {mbOK}, 0);
    }
    return true;
}

}  // namespace host
