/*
 * Makes the report dialog creatable by its class name through the run-time's class registry, with
 * its event assignable by name, and then has the base report form registered by that form's own
 * function.
 */
#include "Register.h"

#include "DadosGerRel.h"
#include "ReportDesignerDialog.h"
#include "host/runtime/ClassRegistry.h"

namespace host {

void RegisterReportClasses() {
    TClassRegistry::Instance().Register(
        "TReportDesignerDialog", "TComponent",
        [](TComponent* o) { return new TReportDesignerDialog(o); },
        [](TPropertyTable& t) {
            prop::Event<TReportDesignerDialog, void(TParams&, bool&)>(
                t, "BeforeGetQueryParams",
                [](TReportDesignerDialog& d, TBeforeGetQueryParamsEvent h) {
                    d.BeforeGetQueryParams = std::move(h);
                });
        });
    RegisterBaseReportForm();
}

}  // namespace host
