#include "Trace.h"

namespace host {

namespace {
TTraceSink& Sink() {
    static TTraceSink sink;
    return sink;
}
}  // namespace

void SetTraceSink(TTraceSink sink) {
    Sink() = std::move(sink);
}
bool TraceOn() {
    return static_cast<bool>(Sink());
}
void Trace(const std::string& line) {
    if (Sink()) Sink()(line);
}

}  // namespace host
