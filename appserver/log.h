#pragma once

#include <QString>

namespace appserver {

// One line to standard error; lines from several threads never interleave.
void logLine(const QString& line);
// Off: logLine writes nothing (benchmarks and fuzzing, where the log is all the output).
void setLogEnabled(bool on);

}  // namespace appserver
