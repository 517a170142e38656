#pragma once

#include <string>

// The process's own metrics, named and measured as Prometheus' client libraries do on Linux
// (from /proc/self): CPU time, resident memory, open and allowed descriptors, start time.
namespace appserver::metrics {

// Appends them, with their HELP and TYPE lines, to OUT; a figure /proc does not give is left out.
void appendProcessMetrics(std::string& out);

}  // namespace appserver::metrics
