#pragma once
// What the host knows of the signed-in user and of where the application server is. Once the
// host signed in (host/net/Session.h), the branch and its lock are the session's, as the server
// answered the sign-in; otherwise (a server that requires no sign-in) each function reads the
// settings file at every call.
#include <string>

namespace host {

std::string FiliProc();  // the session's branch, else [user] branch
bool ModuFili();         // the session's lock, else [user] locked: the branch is locked to it
std::string WebURL();    // [server] host
int WebPort();           // [server] port

// [server] ca when [server] tls is true, its path counted from the settings file; empty when
// tls is absent or false. tls=true without a readable ca file raises ESettingsError naming the
// file and the key.
std::string WebCaFile();

}  // namespace host
