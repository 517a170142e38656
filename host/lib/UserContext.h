#pragma once
// What the host knows of the signed-in user and of where the application server is; each
// function reads the settings file at every call.
#include <string>

namespace host {

std::string FiliProc();  // [user] branch
bool ModuFili();         // [user] locked: the branch is locked to the user's
std::string WebURL();    // [server] host
int WebPort();           // [server] port

}  // namespace host
