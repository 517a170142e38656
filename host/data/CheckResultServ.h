#pragma once
// The check every application-server reply goes through before a data set loads it.
#include "host/runtime/DataPacket.h"

namespace host {

// The packet of a good reply. An error reply never returns: with showMessage the server's
// message is shown in an error box and the handler ends through the silent EAbort; without it
// the message travels in a host::Exception for the caller or the application to show. The
// last argument is kept for the callers' signature and changes nothing.
TDataPacket CheckResultServ(const TServerReply& reply, bool showMessage, int);
// The same for a reply that is not kept: its packet is moved out, not copied.
TDataPacket CheckResultServ(TServerReply&& reply, bool showMessage, int);

}  // namespace host
