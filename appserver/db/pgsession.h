#pragma once

#include <string>
#include <string_view>

namespace appserver {

// The statement limit of every read-only call.
constexpr int kCallStatementTimeoutMs = 60000;

// What a PostgreSQL session starts with, read once when a connection opens (pg_settings): the
// defaults its role, database or server give it.
struct PgSessionDefaults {
    bool readOnly = false;             // default_transaction_read_only
    long long statementTimeoutMs = 0;  // 0: none
    long long lockTimeoutMs = 0;       // 0: none
    std::string dateStyle;             // as PostgreSQL shows it, "ISO, MDY"
};

// A pg_settings value in milliseconds (SETTING in UNIT, "ms", "s", "min", "h", "d" or none);
// -1 when it is not a number or the unit is unknown.
long long pgMilliseconds(std::string_view setting, std::string_view unit);

// Whether DEFAULTS already give each read-only call what its settings statement would: read-only,
// the server's statement limit and its --lock-timeout exactly, and timestamps written as ISO
// text. When not, WHY says the first default that differs (for the log).
bool pgDefaultsCoverCalls(const PgSessionDefaults& defaults, long long lockTimeoutMs,
                          std::string* why = nullptr);

}  // namespace appserver
