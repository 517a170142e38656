#pragma once
// The trace that automation prints with --trace: calls, queries, cursor and busy animation.
#include <functional>
#include <string>

namespace host {

using TTraceSink = std::function<void(const std::string& line)>;

void SetTraceSink(TTraceSink sink);  // an empty sink turns the trace off
bool TraceOn();
void Trace(const std::string& line);

// While one lives, nothing is traced: the host's own traffic that a script must not see (signing
// in when it starts) runs under it.
class TTraceMute {
  public:
    TTraceMute();
    ~TTraceMute();
    TTraceMute(const TTraceMute&) = delete;
    TTraceMute& operator=(const TTraceMute&) = delete;
};

}  // namespace host
