#pragma once
// What the host knows of the signed-in user and of where the application server is; each
// function reads the settings file at every call.
#include <string>

namespace host {

std::string FiliProc();  // [user] branch
bool ModuFili();         // [user] locked: the branch is locked to the user's
std::string WebURL();    // [server] host
int WebPort();           // [server] port

// [server] ca when [server] tls is true, its path counted from the settings file; empty when
// tls is absent or false. tls=true without a readable ca file raises ESettingsError naming the
// file and the key.
std::string WebCaFile();

}  // namespace host
