/*
 * Sends trace lines to one installed sink and turns values into their trace text. A line passes
 * when a sink is set and no TTraceMute is alive. The formatting functions don't look at that
 * state, so a caller can test TraceOn() first and spare the work of building a line.
 * FormatTraceCall formats each argument through FormatTraceArg.
 */
#include "Trace.h"

#include "Text.h"
#include "wire/NumberText.h"
#include "wire/OleDate.h"

namespace host {

namespace {
TTraceSink& Sink() {
    static TTraceSink sink;
    return sink;
}
// A count rather than a flag, so mutes can nest: tracing resumes when the last one is destroyed.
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

std::string FormatTraceDate(TDateTime d) {
    std::string text = wire::isoDateOptionalTimeText(d);
    // An empty text means the date has no wire form, so its day number is shown instead.
    if (text.empty()) wire::appendShortestNumber(text, d);
    return text;
}

std::string FormatTraceArg(const TVariant& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "null";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return QuoteText(x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                std::string text;
                wire::appendShortestNumber(text, x);
                return text;
            } else if constexpr (std::is_same_v<T, TDateValue>) {
                return FormatTraceDate(x.value);
            } else {
                // Alternatives not named above land here, so a new one in TVariant needs its own
                // branch unless it reads as a boolean.
                return x ? "true" : "false";
            }
        },
        v);
}

std::string FormatTraceCall(const std::string& method, const std::vector<TVariant>& args) {
    std::string out = method + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += FormatTraceArg(args[i]);
    }
    return out + ")";
}

TTraceMute::TTraceMute() {
    ++g_muted;
}
TTraceMute::~TTraceMute() {
    --g_muted;
}

}  // namespace host
