#pragma once

#include <QStringView>
#include <cstdint>
#include <functional>
#include <string>

// What the server counts for /metrics (Prometheus' text format). Every counter is a relaxed
// atomic bumped where the event happens, by whichever thread sees it: no lock, and one call
// touches only its own method's counters.
namespace appserver::metrics {

// One answered call: METHOD as the client named it (anything not the server's own counts as
// "other"), ERRORCODE 0 for a success, MS its time.
void recordCall(QStringView method, int errorCode, double ms);
// Signed-in connections, up or down by DELTA.
void sessionsChanged(int delta);
// The database connections of the pool that are held by a call now, and a call that had to
// wait for one.
void setDbInUse(int connections);
void dbWait();
// Report results held open for their next pages (Report.OpenRows), up or down by DELTA.
void reportResultsChanged(int delta);
// A drain started.
void drainStarted();
// Open client connections, asked when the text is made (the pool counts them already).
void setConnectionsSource(std::function<int()> source);

// Milliseconds of the monotonic clock when a call last found no database connection (-32002);
// -1 never. /healthz reads it.
std::int64_t lastDatabaseFailureMs();
std::int64_t nowMs();

// Everything, in Prometheus' text exposition format (version 0.0.4).
std::string text(bool draining);

}  // namespace appserver::metrics
