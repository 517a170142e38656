#pragma once
// The trace that automation prints with --trace: calls, queries, cursor and busy animation.
#include <functional>
#include <string>
#include <vector>

#include "DataPacket.h"

namespace host {

using TTraceSink = std::function<void(const std::string& line)>;

void SetTraceSink(TTraceSink sink);  // an empty sink turns the trace off
bool TraceOn();
void Trace(const std::string& line);

// The texts of values in the trace, the same for a call's arguments and a query's parameters:
// texts in double quotes with \" and \\, whole numbers and numbers in their shortest exact form,
// dates as yyyy-mm-dd with " hh:mm:ss" only when they have a time of day (a date outside the
// wire's range as its number), null, true and false.
std::string FormatTraceArg(const TVariant& v);
std::string FormatTraceDate(TDateTime d);
// A call: METHOD(ARG, ARG, ...).
std::string FormatTraceCall(const std::string& method, const std::vector<TVariant>& args);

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
