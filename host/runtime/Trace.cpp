#include "Trace.h"

namespace host {

namespace {
TTraceSink& Sink() {
    static TTraceSink sink;
    return sink;
}
int g_muted = 0;
}  // namespace

void SetTraceSink(TTraceSink sink) {
    Sink() = std::move(sink);
}
bool TraceOn() {
    return g_muted == 0 && static_cast<bool>(Sink());
}
void Trace(const std::string& line) {
    if (TraceOn()) Sink()(line);
}

TTraceMute::TTraceMute() {
    ++g_muted;
}
TTraceMute::~TTraceMute() {
    --g_muted;
}

}  // namespace host
