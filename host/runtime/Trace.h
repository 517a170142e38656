#pragma once
// The trace that automation prints with --trace: calls, queries, cursor and busy animation.
#include <functional>
#include <string>

namespace host {

using TTraceSink = std::function<void(const std::string& line)>;

void SetTraceSink(TTraceSink sink);  // an empty sink turns the trace off
bool TraceOn();
void Trace(const std::string& line);

}  // namespace host
