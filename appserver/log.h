#pragma once

#include <QString>
#include <string>

namespace appserver {

// One line to standard error; lines from several threads never interleave.
void logLine(const QString& line);
// The same for a line already in UTF-8, which LINE gets a '\n' appended to.
void logLine(std::string& line);
// Off: logLine writes nothing (benchmarks and fuzzing, where the log is all the output).
void setLogEnabled(bool on);

}  // namespace appserver
