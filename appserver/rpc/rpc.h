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

std::string errorResponse(const std::string& idJson, const RpcError& error);
std::string resultResponse(const std::string& idJson, const std::string& resultJson);

}  // namespace appserver
