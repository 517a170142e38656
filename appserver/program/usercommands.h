#pragma once

#include <QString>

#include "appserver/db/database.h"
#include "appserver/users/users.h"

// delivery-appserver's user commands: --set-user writes a user and exits.
namespace appserver::program {

// Writes CHANGE into TARGET's users, with the password read from standard input (typed without
// echo at a terminal) when CHANGE names a branch; says what it did on standard error. The
// program's exit status: 0 written, 2 for what the operator must correct, 1 a database failure.
int setUserCommand(const DatabaseTarget& target, const UserChange& change);

}  // namespace appserver::program
