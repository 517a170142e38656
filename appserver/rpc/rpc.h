#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include "wire/Limits.h"
#include "wire/Rpc.h"

namespace appserver {

// JSON-RPC 2.0 error codes, as the wire library defines them.
namespace rpc {
using namespace wire;
}  // namespace rpc

using wire::kMaxJsonDepth;

struct RpcError {
    int code = 0;
    QString message;  // Portuguese, for a person to read
};

// One positional parameter, as far as the methods look at it: a text, a number, a text that
// holds an unpaired UTF-16 surrogate ("\ud800": JSON's grammar allows it, but it names no
// character, so no method takes it for a text), or anything else (which no method accepts).
struct Param {
    enum class Kind { Text, Number, LoneSurrogateText, Other };
    Kind kind = Kind::Other;
    QString text;
    double number = 0;
};

// Zeroes this thread's copy of the last line parseRequest read (a sign-in's, with its password).
void wipeParsedLine();

struct Request {
    std::string idJson = "null";  // the id as it will be echoed back: its bytes as they came
    bool notification = false;    // no id: JSON-RPC wants no reply at all
    QString method;
    std::vector<Param> params;
    bool namedParams = false;  // params came as an object
};

// Parses one request line (without its newline). On failure fills ERROR and,
// when the request's id could be read, REQUEST->idJson.
bool parseRequest(const QByteArray& line, Request* request, RpcError* error);

// The most calls one batch may hold; a longer one is refused whole, with one error.
constexpr int kMaxBatchCalls = 100;

enum class BatchRead {
    NotBatch,  // the line is no JSON array: a single request (parseRequest)
    Calls,     // a batch: its calls, each the text of one value, in their order
    Refused,   // a batch answered by one error: not JSON, empty, or over kMaxBatchCalls
};

// Reads LINE (without its newline) as a JSON-RPC batch when its first character past the blanks
// is '['. The whole line is checked as parseRequest checks one; the nesting may go one level
// deeper, the batch's own. With Calls, CALLS holds each value's text (any JSON value: each is
// then read by parseRequest, which refuses what is not a request object); with Refused, ERROR
// is the batch's one reply, its id null.
BatchRead readBatch(const QByteArray& line, std::vector<QByteArray>* calls, RpcError* error);

std::string errorResponse(const std::string& idJson, const RpcError& error);
std::string resultResponse(const std::string& idJson, const std::string& resultJson);

}  // namespace appserver
