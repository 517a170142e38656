#include "Register.h"

#include "Messages.h"

namespace host {

void RegisterLibraryClasses() { RegisterMessagesClass(); }

}  // namespace host
