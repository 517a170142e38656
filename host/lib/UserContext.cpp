#include "UserContext.h"

#include "host/net/Session.h"
#include "host/runtime/Settings.h"

namespace host {

std::string FiliProc() {
    if (signedIn()) return TSession::Instance().User().Branch;
    return TSettings::Text("user", "branch");
}
bool ModuFili() {
    if (signedIn()) return TSession::Instance().User().Locked;
    return TSettings::Boolean("user", "locked");
}
std::string WebURL() {
    return TSettings::Text("server", "host");
}
int WebPort() {
    return TSettings::Integer("server", "port", 1, 65535);
}

}  // namespace host
