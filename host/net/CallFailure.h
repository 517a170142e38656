#pragma once
// How a call to the application server can end without its reply, and what the person is told
// of each: one table (CallFailure.cpp), so that every such message is written once.
#include <stdexcept>
#include <string>

namespace host::net {

enum class TCallFailure {
    Lost,           // the connection ended or failed; DETAIL: the socket's reason
    LineTooLong,    // a reply line over the cap; DETAIL: the cap in bytes
    ReplyTooLarge,  // a well-formed reply whose rows would take too much memory; DETAIL: why
    Malformed,      // a reply that breaks the wire; DETAIL: what is wrong
    Interrupted,    // the connection was closed during the wait
    TimedOut,       // no reply within the time-out; DETAIL: the time-out ("30000 ms")
};

// The message of FAILURE for a call of METHOD to the server at WHERE ("host:port").
std::string CallFailureText(TCallFailure failure, const std::string& where,
                            const std::string& method, const std::string& detail = {});

// Whether the connection is closed after FAILURE: true unless the stream is still in step (a
// too large reply was read whole) or the connection is closed already.
bool ClosesConnection(TCallFailure failure);

// A failure seen by a part of the call (the reply reader, the wait), turned into the message
// where the connection is known.
struct ECallFailure {
    TCallFailure failure;
    std::string detail;
};

}  // namespace host::net
