#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "database.h"

namespace appserver {

// Whether the server can reach its database, for /healthz: a cheap query on a connection of
// its own (SQLite: the file opened afresh and its schema read, so a file gone or unreadable
// shows; PostgreSQL: SELECT 1, reconnecting when it failed), made at most once per
// kIntervalMs whatever the number of checks asked, and a call of any I/O thread that could not
// reach the database since the last good check. Used by one thread at a time.
class DatabaseCheck {
  public:
    static constexpr int kIntervalMs = 1000;

    explicit DatabaseCheck(const DatabaseTarget& target);
    ~DatabaseCheck();
    DatabaseCheck(const DatabaseCheck&) = delete;
    DatabaseCheck& operator=(const DatabaseCheck&) = delete;

    // True when reachable; otherwise REASON says why, without the database's host or user.
    bool reachable(std::string* reason);

  private:
    bool query(std::string* detail);

    DatabaseTarget target_;
    struct Postgres;
    std::unique_ptr<Postgres> postgres_;
    std::int64_t checkedAt_ = -1;
    bool ok_ = false;
    std::string reason_;
};

}  // namespace appserver
