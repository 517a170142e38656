#pragma once

#include <QString>

namespace appserver {

// One line to standard error; lines from several threads never interleave.
void logLine(const QString& line);

}  // namespace appserver
