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

TReportDesignerDialog*& Producing() {
    static TReportDesignerDialog* d = nullptr;
    return d;
}

}  // namespace

bool ExistParam(const TParams& params, const std::string& name) {
    return params.FindParam(name) != nullptr;
}

TReportDesignerDialog* ProducingDialog() {
    return Producing();
}

void SetReportProducer(TReportProducer producer) {
    Producer() = std::move(producer);
}
void SetReportStopListener(TReportStopListener listener) {
    StopListener() = std::move(listener);
}

bool TReportDesignerDialog::Execute(const TReportDefinition& report) {
    TParams params = report.CreateParams();
    bool cancel = false;
    try {
        if (BeforeGetQueryParams) BeforeGetQueryParams(params, cancel);
    } catch (...) {
        if (StopListener()) StopListener()(report);
        throw;
    }
    if (cancel) {
        if (StopListener()) StopListener()(report);
        return false;
    }
    if (Producer()) {
        struct Restore {
            TReportDesignerDialog* outer;
            ~Restore() { Producing() = outer; }
        } restore{std::exchange(Producing(), this)};
        Producer()(report, params);
    } else {
        Dialogs().MessageDlg("Relatório \"" + report.Title +
                                 "\" pronto com os parâmetros: " + DescribeParams(params),
                             TMsgDlgType::mtInformation, {mbOK}, 0);
    }
    return true;
}

}  // namespace host
