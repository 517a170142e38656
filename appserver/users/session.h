#pragma once

#include <QString>
#include <optional>

#include "appserver/rpc/rpc.h"

namespace appserver {

// Who is calling on one connection. With sign-in required, a connection starts signed out and
// Session.Login fills it; served without sign-in (--auth none) it stays signed out and free.
struct Session {
    bool signedIn = false;
    QString login;
    QString name;
    QString branch;       // CDFILIAL of the user
    bool locked = false;  // IDMODUFILI = 'S': the user sees only their own branch
};

// The branch rule, the one access rule of the module: a locked user may ask only for their own
// branch. Every method that returns deliveries asks it before it reads a row.
std::optional<RpcError> refuseBranch(const Session& session, const QString& cdFilial);

}  // namespace appserver
