/*
 * Enters the control classes in the class registry, each base class here before the classes that
 * name it as their parent.
 */
#include "Register.h"

#include "ExtCtrls.h"
#include "Form.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "host/runtime/ClassRegistry.h"

namespace host {

void RegisterControlClasses() {
    auto& r = TClassRegistry::Instance();
    // Null stands where other classes pass the function that creates them.
    r.Register("TControl", "TComponent", nullptr, DefineControlProperties);
    r.Register("TWinControl", "TControl", nullptr, DefineWinControlProperties);
    r.Register("TGraphicControl", "TControl", nullptr, nullptr);
    r.Register("TForm", "TWinControl", nullptr, DefineFormProperties);
    RegisterStdControlClasses();
    RegisterExtControlClasses();
    RegisterMenuClasses();
}

}  // namespace host
