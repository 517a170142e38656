#pragma once
// The screen's connection (its name and remote module) to a test server on 127.0.0.1:PORT, not
// yet connected.
#include <memory>

#include "host/net/NetConnection.h"

namespace testsupport {

inline std::unique_ptr<host::TNetConnection> ScreenConnection(int port) {
    auto c = std::make_unique<host::TNetConnection>(nullptr);
    c->SetName("netEspDelivery");
    c->ServerName = "Ate01300.rdmEspDelivery";
    c->SetHost("127.0.0.1");
    c->SetPort(port);
    return c;
}

}  // namespace testsupport
