#pragma once
// Qt's QJsonDocument decoding a reply line into a data packet, with the checks the connection's
// own decoder makes: what the benchmark holds the connection's simdjson decoder against.
#include <string_view>

#include "host/runtime/DataPacket.h"

namespace bench {

// The reply's packet; throws std::runtime_error for a line the connection would refuse.
host::TServerReply decodeReplyWithQt(std::string_view line, long long id);

}  // namespace bench
