/*
 * Keeps the server's counters in memory and renders them as text on request. Events add to
 * atomics, calls being indexed by a method slot and a result slot, and the rendering walks the
 * same slots and turns them back into label values. The number of open connections is not stored
 * but asked of a callback, which a mutex guards because it can be replaced while another thread
 * renders. Figures about the process itself are fetched at each rendering and appended last.
 */
#include "metrics.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "appserver/rpc/rpc.h"
#include "processmetrics.h"
#include "wire/Methods.h"

namespace appserver::metrics {

namespace {

// One slot per method of the table, then "other".
const std::size_t kOther = wire::MethodCount();

// "ok", then the error codes the server answers; anything else is "other".
constexpr std::array<int, 13> kCodes = {
    rpc::kParseError,    rpc::kInvalidRequest,      rpc::kMethodNotFound, rpc::kInvalidParams,
    rpc::kDatabaseError, rpc::kDatabaseUnavailable, rpc::kServerBusy,     rpc::kReportTooLarge,
    rpc::kReportRefused, rpc::kDatabaseBusy,        rpc::kLoginRefused,   rpc::kNotSignedIn,
    rpc::kBranchRefused,
};
// Slot 0 is "ok", 1 to 13 follow kCodes and 14 is "other".
constexpr std::size_t kResultSlots = kCodes.size() + 2;

// Upper bounds of the call-time buckets, in milliseconds.
constexpr std::array<double, 13> kBucketsMs = {0.25, 0.5, 1,   2.5, 5,    10,  25,
                                               50,   100, 250, 500, 1000, 5000};

// Each method's counters on cache lines of their own: threads calling different methods do not
// share a line.
struct alignas(64) MethodCounters {
    std::array<std::atomic<std::uint64_t>, kResultSlots> results{};
    // A call slower than the last bound is in no bucket and shows only in COUNT.
    std::array<std::atomic<std::uint64_t>, kBucketsMs.size()> buckets{};  // not cumulative
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> sumUs{0};
};

// Must stay defined after kOther: within one file such objects are initialised in order of
// definition, and the size is read from it.
const std::unique_ptr<MethodCounters[]> calls(new MethodCounters[kOther + 1]);
std::atomic<int> sessions{0};
std::atomic<int> dbInUse{0};
std::atomic<std::uint64_t> dbWaits{0};
std::atomic<std::uint64_t> drains{0};
std::atomic<int> reportResults{0};
std::atomic<std::int64_t> lastDbFailure{-1};
std::mutex sourceMutex;
std::function<int()> connections;

// METHOD must be null or point into the table at wire::Methods(), since its slot is its distance
// from the start.
std::size_t methodSlot(const wire::Method* method) {
    return method ? static_cast<std::size_t>(method - wire::Methods()) : kOther;
}

std::size_t resultSlot(int code) {
    if (code == 0) return 0;
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i] == code) return i + 1;
    return kResultSlots - 1;
}

// The inverse of resultSlot: kCodes[0] is stored in slot 1, hence the shift by one. A change to
// the slot order must be made in both.
std::string resultName(std::size_t slot) {
    if (slot == 0) return "ok";
    if (slot == kResultSlots - 1) return "other";
    return std::to_string(kCodes[slot - 1]);
}

std::string methodName(std::size_t slot) {
    return slot == kOther ? "other" : std::string(wire::Methods()[slot].Label());
}

// The shortest decimal that reads back as VALUE, never with an exponent ("0.0005", "5"), as
// Prometheus' client libraries write a bucket's bound: a query's le="0.0005" matches it.
void number(std::string& out, double value) {
    char text[400];  // the longest fixed form of a double
    out.append(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
}

void header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Meant for integers: std::to_string would print a double with six fixed decimals, so those go
// through number instead.
template <typename T>
void sample(std::string& out, const char* name, T value) {
    out += name;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

}  // namespace

void recordCall(const wire::Method* method, int errorCode, double ms) {
    MethodCounters& c = calls[methodSlot(method)];
    c.results[resultSlot(errorCode)].fetch_add(1, std::memory_order_relaxed);
    // Bounds are inclusive, as "le" requires: 0.5 ms stops at index 1, 0.6 ms goes on to index 2
    // (bound 1), and 6000 ms runs past the end.
    std::size_t bucket = 0;
    while (bucket < kBucketsMs.size() && ms > kBucketsMs[bucket]) ++bucket;
    if (bucket < kBucketsMs.size()) c.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    c.count.fetch_add(1, std::memory_order_relaxed);
    // Whole microseconds let the sum be an integer atomic; the fraction is dropped, so 1.2345 ms
    // adds 1234. MS must not be negative, as the cast to unsigned has no defined result then.
    c.sumUs.fetch_add(static_cast<std::uint64_t>(ms * 1000.0), std::memory_order_relaxed);
    if (errorCode == rpc::kDatabaseUnavailable)
        lastDbFailure.store(nowMs(), std::memory_order_relaxed);
}

void sessionsChanged(int delta) {
    if (delta != 0) sessions.fetch_add(delta, std::memory_order_relaxed);
}

// Takes the current total, unlike the sessions and report results, which are moved by a
// difference.
void setDbInUse(int n) {
    dbInUse.store(n, std::memory_order_relaxed);
}

void dbWait() {
    dbWaits.fetch_add(1, std::memory_order_relaxed);
}

void reportResultsChanged(int delta) {
    reportResults.fetch_add(delta, std::memory_order_relaxed);
}

void drainStarted() {
    drains.fetch_add(1, std::memory_order_relaxed);
}

// Waits for a rendering that is calling the old source, so once this returns the old one is no
// longer running and what it refers to may go. An empty function makes the gauge read 0.
void setConnectionsSource(std::function<int()> source) {
    const std::lock_guard<std::mutex> lock(sourceMutex);
    connections = std::move(source);
}

std::int64_t lastDatabaseFailureMs() {
    return lastDbFailure.load(std::memory_order_relaxed);
}

// The steady clock is not moved by changes to the system's time, so differences between two
// readings hold. Its start is arbitrary: compare values only with others from here, within one
// run.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each figure is loaded on its own while calls go on, so the text is not a snapshot of one
// instant.
std::string text(bool draining) {
    std::string out;
    out.reserve(16 * 1024);
    header(out, "delivery_appserver_calls_total", "counter",
           "Calls answered, by method and result (ok or the JSON-RPC error code).");
    for (std::size_t m = 0; m <= kOther; ++m) {
        for (std::size_t r = 0; r < kResultSlots; ++r) {
            const std::uint64_t n = calls[m].results[r].load(std::memory_order_relaxed);
            // Pairs that never occurred are left out, which keeps the text from listing every
            // method with every result.
            if (n == 0) continue;
            out += "delivery_appserver_calls_total{method=\"" + methodName(m) + "\",result=\"" +
                   resultName(r) + "\"} " + std::to_string(n) + '\n';
        }
    }
    header(out, "delivery_appserver_call_seconds", "histogram",
           "Time from reading a request to its reply, by method.");
    for (std::size_t m = 0; m <= kOther; ++m) {
        const std::uint64_t count = calls[m].count.load(std::memory_order_relaxed);
        if (count == 0) continue;
        // The brace is left open so that the bucket lines can add their "le" label; the sum and
        // count lines close it themselves.
        const std::string label = "{method=\"" + methodName(m) + "\"";
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBucketsMs.size(); ++b) {
            // The format wants running totals: stored counts of 2, 3 and 0 are written as 2, 5 and
            // 5.
            cumulative += calls[m].buckets[b].load(std::memory_order_relaxed);
            out += "delivery_appserver_call_seconds_bucket" + label + ",le=\"";
            number(out, kBucketsMs[b] / 1000.0);
            out += "\"} " + std::to_string(cumulative) + '\n';
        }
        // Taken from COUNT rather than from the running total, which lacks the calls above 5000
        // ms.
        out += "delivery_appserver_call_seconds_bucket" + label + ",le=\"+Inf\"} " +
               std::to_string(count) + '\n';
        out += "delivery_appserver_call_seconds_sum" + label + "} ";
        number(out, static_cast<double>(calls[m].sumUs.load(std::memory_order_relaxed)) / 1e6);
        out += '\n';
        out +=
            "delivery_appserver_call_seconds_count" + label + "} " + std::to_string(count) + '\n';
    }
    int open = 0;
    {
        const std::lock_guard<std::mutex> lock(sourceMutex);
        // Runs with sourceMutex held, so the source must not call text or setConnectionsSource:
        // the mutex is not recursive and the thread would block on itself.
        if (connections) open = connections();
    }
    header(out, "delivery_appserver_connections", "gauge", "Client connections open now.");
    sample(out, "delivery_appserver_connections", open);
    header(out, "delivery_appserver_sessions", "gauge", "Connections signed in now.");
    sample(out, "delivery_appserver_sessions", sessions.load(std::memory_order_relaxed));
    header(out, "delivery_appserver_db_connections_in_use", "gauge",
           "Database connections held by a call now.");
    sample(out, "delivery_appserver_db_connections_in_use",
           dbInUse.load(std::memory_order_relaxed));
    header(out, "delivery_appserver_db_connection_waits_total", "counter",
           "Calls that waited for a free database connection.");
    sample(out, "delivery_appserver_db_connection_waits_total",
           dbWaits.load(std::memory_order_relaxed));
    header(out, "delivery_appserver_report_results_open", "gauge",
           "Report results kept open for their next pages.");
    sample(out, "delivery_appserver_report_results_open",
           reportResults.load(std::memory_order_relaxed));
    header(out, "delivery_appserver_drains_total", "counter",
           "Drains started (a stop that lets clients finish).");
    sample(out, "delivery_appserver_drains_total", drains.load(std::memory_order_relaxed));
    header(out, "delivery_appserver_draining", "gauge", "1 while the server drains.");
    sample(out, "delivery_appserver_draining", draining ? 1 : 0);
    header(out, "delivery_appserver_build_info", "gauge",
           "Always 1; the server's version is its label.");
    // DELIVERY_VERSION has to be a string literal, as it is joined to its neighbours at compile
    // time.
    out += "delivery_appserver_build_info{version=\"" DELIVERY_VERSION "\"} 1\n";
    for (const ProcessFigure& figure : processFigures()) {
        // A figure without a value loses its header too, so it is absent rather than reported as
        // 0.
        if (!figure.value) continue;
        header(out, figure.name, figure.type, figure.help);
        out += figure.name;
        out += ' ';
        number(out, *figure.value);
        out += '\n';
    }
    return out;
}

}  // namespace appserver::metrics
