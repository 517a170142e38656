#include "pgsession.h"

#include <charconv>

namespace appserver {

long long pgMilliseconds(std::string_view setting, std::string_view unit) {
    long long value = 0;
    const auto [end, problem] =
        std::from_chars(setting.data(), setting.data() + setting.size(), value);
    if (problem != std::errc() || end != setting.data() + setting.size() || value < 0) return -1;
    long long scale = 0;
    if (unit == "ms" || unit.empty())
        scale = 1;
    else if (unit == "s")
        scale = 1000;
    else if (unit == "min")
        scale = 60 * 1000;
    else if (unit == "h")
        scale = 60 * 60 * 1000;
    else if (unit == "d")
        scale = 24 * 60 * 60 * 1000;
    else
        return -1;
    return value > (1LL << 40) ? -1 : value * scale;
}

bool pgDefaultsCoverCalls(const PgSessionDefaults& defaults, long long lockTimeoutMs,
                          std::string* why) {
    const auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (!defaults.readOnly) return fail("default_transaction_read_only is off");
    // The very limits the settings would give: a session's own, even a shorter one, would make
    // calls fail that the server's options let run.
    if (defaults.statementTimeoutMs != kCallStatementTimeoutMs)
        return fail("statement_timeout is " + std::to_string(defaults.statementTimeoutMs) +
                    " ms (wanted " + std::to_string(kCallStatementTimeoutMs) + ")");
    if (defaults.lockTimeoutMs != lockTimeoutMs)
        return fail("lock_timeout is " + std::to_string(defaults.lockTimeoutMs) + " ms (wanted " +
                    std::to_string(lockTimeoutMs) + ", --lock-timeout)");
    // The output style is the first word; the rest is the order dates are read in, which the
    // server's ISO texts never depend on.
    const std::string_view style = defaults.dateStyle;
    if (style.substr(0, 3) != "ISO" || (style.size() > 3 && style[3] != ','))
        return fail("DateStyle is '" + defaults.dateStyle + "' (wanted ISO)");
    return true;
}

}  // namespace appserver
