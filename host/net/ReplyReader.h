#pragma once
// Finds a call's reply among the lines a channel receives: lines of other requests (a stale
// id) and blank ones are skipped, ours is decoded (JsonRpc.h).
#include <cstdint>

#include "host/net/JsonRpc.h"
#include "host/net/LineChannel.h"

namespace host::net {

class TReplyReader {
  public:
    TReplyReader(TLineChannel& channel, std::int64_t id, TResultShape shape,
                 std::int64_t maxLineBytes)
        : channel_(channel), id_(id), shape_(shape), maxLineBytes_(maxLineBytes) {}

    // Takes every complete line the channel holds; true once the reply is among them (Reply).
    // Raises ECallFailure (CallFailure.h): LineTooLong, Malformed, or ReplyTooLarge (that line
    // taken: the stream is still in step).
    bool Take();
    // Pulls what Qt has read, taking the lines after each step; true once the reply is there.
    bool Drain();
    TServerReply& Reply() { return reply_; }

  private:
    TLineChannel& channel_;
    std::int64_t id_;
    TResultShape shape_;
    std::int64_t maxLineBytes_;
    TServerReply reply_;
};

}  // namespace host::net
