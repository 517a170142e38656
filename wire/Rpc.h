#pragma once
// JSON-RPC 2.0 error codes of the wire between desk and application server. The standard ones,
// then the server's own (-32000..-32099).
#include <string_view>

namespace wire {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kDatabaseError = -32001;        // a query failed
constexpr int kDatabaseUnavailable = -32002;  // no connection could be opened
constexpr int kServerBusy = -32003;           // over the connection limit
constexpr int kReportTooLarge = -32004;       // a report's rows would pass the reply's cap
constexpr int kReportRefused = -32005;        // a report's query is not a single SELECT
constexpr int kDatabaseBusy = -32006;         // every database connection stayed in use
constexpr int kLoginRefused = -32010;         // unknown login, wrong password or inactive user
constexpr int kNotSignedIn = -32011;          // a method other than the session's before sign-in
constexpr int kBranchRefused = -32012;        // a locked user asked for another branch

// The fixed text a person reads for one of the session's codes; empty for any other code.
std::string_view sessionErrorText(int code);

}  // namespace wire
