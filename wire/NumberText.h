#pragma once
// Numbers as desk and server write them, on the wire and in the trace.
#include <string>

namespace wire {

// Appends the shortest text that reads back as the same double ("0.1", "46327.5", "1e+300");
// "inf", "-inf" or "nan" for those, which JSON has no number for: a writer of JSON checks first.
void appendShortestNumber(std::string& out, double value);

}  // namespace wire
