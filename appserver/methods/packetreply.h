#pragma once

#include "appserver/db/dbcall.h"
#include "appserver/rpc/jsonout.h"

namespace appserver {

// The work of a method whose reply is one data packet: the rows go into out_ as the statement
// gives them (rows_ counts them), and finish closes the packet, or answers the database's error
// without its connection details.
class PacketReply : public DbWork {
  public:
    CallOutcome finish(const DatabaseTarget& target) override;

  protected:
    JsonOut out_;
    int rows_ = 0;
};

}  // namespace appserver
