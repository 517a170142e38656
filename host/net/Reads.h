#pragma once
// The server's methods that only read: a call to one of them that loses its connection before
// any byte of the reply has arrived is sent once more on a new connection (NetConnection.cpp).
// The request may have reached the server; sending a read twice changes nothing there. Which
// methods they are is the method table's (wire/Methods.h).
#include <string_view>

namespace host::net {

// Whether the method the wire names (module "." method, "Report.GetRows") is such a read.
bool IsRetryableRead(std::string_view wireMethod);

}  // namespace host::net
