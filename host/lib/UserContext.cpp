#include "UserContext.h"

#include "host/runtime/Settings.h"

namespace host {

std::string FiliProc() {
    return TSettings::Text("user", "branch");
}
bool ModuFili() {
    return TSettings::Boolean("user", "locked");
}
std::string WebURL() {
    return TSettings::Text("server", "host");
}
int WebPort() {
    return TSettings::Integer("server", "port", 1, 65535);
}

}  // namespace host
