#pragma once
// The wire between client and application server: JSON-RPC 2.0, one UTF-8 JSON object per line.
// Requests are written directly; replies are decoded with simdjson after a strict check of the
// text (valid UTF-8, no lone surrogate escape, at most kMaxJsonDepth levels).
// This header carries no Qt type: the screen's code may include it through NetConnection.h.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/DataPacket.h"
#include "host/runtime/Trace.h"  // FormatTraceCall, the text a call is traced with
#include "wire/Limits.h"

namespace host::net {

// The longest reply line accepted, without its '\n': 64 MiB.
constexpr std::int64_t kMaxReplyLineBytes = 64LL * 1024 * 1024;
using wire::kMaxJsonDepth;

// The most memory the rows of one reply may take once decoded: 256 MiB. A reply line within
// the cap can hold millions of short rows, each costing ten times its text or more. The parse
// of a reply line is held to the same bound (ReplyParseCost). Both are checked in one pass over
// the line before it is parsed (the rows again, exactly, before any is built), so decoding a
// reply holds at most the line, its parse and its rows: under twice this bound besides the line,
// and a reply refused for its cost costs no more than the line itself.
constexpr std::int64_t kMaxReplyRowsBytes = 256LL * 1024 * 1024;

// A reply line that breaks the wire; what() says what is wrong, in Portuguese, for a person.
class EMalformedReply : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A well-formed reply whose rows would take more than kMaxReplyRowsBytes; refused before any
// row is built. what() says how many rows and how much memory, in Portuguese.
class EReplyTooLarge : public EMalformedReply {
    using EMalformedReply::EMalformedReply;
};

// What the decoded rows of a packet cost at most: every row's list of values, and the text of
// the line as an upper bound for the texts held outside the values.
std::uint64_t PacketRowsCost(std::size_t rows, std::size_t fields, std::size_t lineBytes);
// The JSON elements of a reply line, outside strings: brackets ([ ] { }), separators (, :),
// strings, and other values (numbers, true, false, null).
struct TJsonCounts {
    std::uint64_t brackets = 0, separators = 0, strings = 0, scalars = 0;
};
// What parsing a reply line of LINEBYTES bytes holds at most: 2 bytes per byte of the line,
// 4 per element, and 8 more per bracket and string, 16 more per other value.
std::uint64_t ReplyParseCost(std::size_t lineBytes, const TJsonCounts& counts);

bool IsValidUtf8(std::string_view s);

// Empty when the text is valid UTF-8, has no lone surrogate escape ("\ud800") and nests arrays
// and objects at most kMaxJsonDepth deep; otherwise what is wrong. Does not check the grammar.
std::string CheckJsonText(std::string_view s);

// Appends s as a JSON string literal. Raises EConvertError when s is not valid UTF-8.
void AppendJsonString(std::string& out, std::string_view s);
// Appends a number as its shortest round-trip form. Raises EConvertError when not finite.
void AppendJsonNumber(std::string& out, double v);

// The request line, '\n' included:
// {"jsonrpc":"2.0","id":ID,"method":"METHOD","params":[...]}
// Texts go as JSON strings, dates as OLE Automation numbers, null as null.
std::string EncodeRequest(std::int64_t id, const std::string& method,
                          const std::vector<TVariant>& args);

struct TDecodedLine {
    bool ours = false;  // false: a reply to another request (a stale id); skip it
    TServerReply reply;
};

// What a successful result must be: a data packet (the remote module's methods), an object
// of plain values, texts, numbers, Booleans and nulls (the server's own, "Session.Login"), or
// true alone (a call that only acknowledges, "Report.CloseRows").
enum class TResultShape { Packet, Members, Done };

// Decodes one reply line (without its '\n'). A reply is ours when its id is the number id, or
// null with an error (the server could not read the request's id). Raises EMalformedReply for
// anything else than a well-formed JSON-RPC response carrying a result of the shape asked or an
// error object, and EReplyTooLarge for a packet whose PacketRowsCost is over kMaxReplyRowsBytes.
TDecodedLine DecodeReplyLine(std::string_view line, std::int64_t id,
                             TResultShape shape = TResultShape::Packet);

}  // namespace host::net
