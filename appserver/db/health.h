#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "database.h"

namespace appserver {

// Whether the server can reach its database, for /healthz. A thread of its own checks every
// kIntervalMs, from the first question on: SQLite, the file opened afresh and its schema read,
// so a file gone or unreadable shows; PostgreSQL, SELECT 1 on a connection of its own, through
// libpq's asynchronous calls with a time limit of kDeadlineMs for the connection and the query
// together (a connection lost, as in a database restart, is made again once within it). The
// question is answered from the last check and never waits on the database: a check still
// running past its time says unreachable. A call of any I/O thread that could not reach the
// database since the last good check says unreachable too.
class DatabaseCheck {
  public:
    static constexpr int kIntervalMs = 1000;
    static constexpr int kDeadlineMs = 700;

    explicit DatabaseCheck(const DatabaseTarget& target);
    ~DatabaseCheck();
    DatabaseCheck(const DatabaseCheck&) = delete;
    DatabaseCheck& operator=(const DatabaseCheck&) = delete;

    // True when reachable; otherwise REASON says why, without the database's host or user.
    // Waits at most kDeadlineMs, on the first question alone.
    bool reachable(std::string* reason);

  private:
    struct Postgres;
    void run();
    bool check(std::string* detail);
    bool checkSqlite(std::string* detail);

    DatabaseTarget target_;
    std::unique_ptr<Postgres> postgres_;  // the checking thread's alone
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::int64_t checkedAt_ = -1;  // when the last check ended
    std::int64_t startedAt_ = -1;  // when the check now running began, -1 between checks
    bool ok_ = false;
};

}  // namespace appserver
