#pragma once

#include <QString>
#include <optional>
#include <string>

#include "appserver/db/database.h"
#include "appserver/db/dbpool.h"
#include "appserver/db/sqldb.h"
#include "appserver/rpc/rpc.h"

namespace appserver {

// One row of USUARIO.
struct UserRecord {
    QString login;
    QString name;
    QString branch;
    bool locked = false;
    bool active = false;
    std::string hash;
};

// Column sizes of USUARIO.
constexpr int kMaxLoginChars = 30;
constexpr int kMaxUserNameChars = 60;

enum class UserLookup { Found, Unknown, Failed };
// Reads LOGIN's row over CONNECTION; ERROR is filled on Failed.
UserLookup findUser(SqlConnection& connection, const QString& login, UserRecord* user,
                    QString* error);
// The same on a connection of POOL, run again on another when its own is lost, as every read of
// the server is (runInLine); ERROR, on Failed, is what the desk reads (no driver's text when the
// database stayed out of reach).
UserLookup findUser(DbPool& pool, const QString& login, UserRecord* user, RpcError* error);

// What --set-user writes. A name left out keeps the stored one (a new user is named by login).
struct UserChange {
    QString login;
    QString branch;
    bool locked = false;
    bool active = true;
    std::optional<QString> name;
};

// Inserts or updates the user's row with a new hash of PASSWORD, over a read-write connection
// of its own. 0 when written; 2 for what the operator must correct (MESSAGE says what, in
// Portuguese); 1 when the database failed.
int setUser(const DatabaseTarget& target, const UserChange& change, const QString& password,
            QString* message);

}  // namespace appserver
