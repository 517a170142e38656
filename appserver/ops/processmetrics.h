#pragma once

#include <optional>
#include <vector>

// The process's own metrics, named and measured as Prometheus' client libraries do on Linux
// (from /proc/self): CPU time, resident memory, open and allowed descriptors, start time.
namespace appserver::metrics {

struct ProcessFigure {
    const char* name;
    const char* type;
    const char* help;
    std::optional<double> value;  // none when /proc does not give it: the metric is left out
};

std::vector<ProcessFigure> processFigures();

}  // namespace appserver::metrics
