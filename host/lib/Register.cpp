/*
 * Registers the library's component classes in one call, each through its own function.
 */
#include "Register.h"

#include "BtnPesquisa.h"
#include "DateEditPlus.h"
#include "Messages.h"

namespace host {

void RegisterLibraryClasses() {
    RegisterMessagesClass();
    RegisterBtnPesquisaClass();
    RegisterDateEditPlusClass();
}

}  // namespace host
