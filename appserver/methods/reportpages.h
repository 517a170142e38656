#pragma once

#include <QString>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/db/dbcall.h"
#include "appserver/rpc/rpc.h"
#include "wire/Methods.h"

namespace appserver {

// A page of Report.OpenRows and Report.NextRows: up to kPageRows rows, ended early by the row
// that passes kPageBytes of JSON.
constexpr std::size_t kPageRows = 4096;
constexpr std::size_t kPageBytes = 1024u * 1024;
// Results a connection may hold open at once; one more OpenRows is refused.
constexpr std::size_t kMaxOpenResults = 4;

// What the rows of open results may take of TMPDIR, in bytes: each signed-in user's, over all
// their connections, and the whole server's (--spool-per-user, --spool-total). A result whose
// rows would pass either is refused. Without sign-in (--auth none) only the whole server's holds.
struct SpoolCaps {
    std::size_t perUser = 256u << 20;
    std::size_t total = 2048u << 20;
};
void setSpoolCaps(SpoolCaps caps);
// The bytes spooled now, by all results; for the tests and the metrics.
std::size_t spooledBytes();

// The rows of one report result, each row's JSON on a line of its own: in memory while they
// fit in one page, then in an unnamed temporary file of TMPDIR (gone with its descriptor, also
// when the server dies), so that the server's memory does not grow with a report's rows. What
// is written to the file counts toward its OWNER's share of the spool caps until it is freed.
class RowSpool {
  public:
    explicit RowSpool(std::string owner = {}) : owner_(std::move(owner)) {}
    ~RowSpool();
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;

    // One row's JSON. False with ERROR when the temporary file cannot be made or written.
    bool add(std::string_view row, QString* error);
    // After the last row: the rows are read back from the first.
    bool endWriting(QString* error);
    // The next page's rows, separated by commas, appended to OUT; their count, or -1 with ERROR.
    long page(std::string& out, QString* error);
    bool atEnd();
    bool spilled() const { return file_ != nullptr; }
    // Whether add failed because the rows would pass a spool cap.
    bool overCap() const { return overCap_; }

  private:
    bool spill(QString* error);
    bool failed(const char* doing, QString* error);
    // Counts BYTES more toward the caps; false with ERROR when either would be passed.
    bool charge(std::size_t bytes, QString* error);

    std::string owner_;        // the user's login; empty without sign-in
    std::size_t charged_ = 0;  // bytes counted toward the caps, given back when freed
    bool overCap_ = false;
    std::string memory_;  // the rows while they fit a page, each ended by a newline
    std::size_t read_ = 0;
    std::size_t rows_ = 0;
    std::FILE* file_ = nullptr;
    char* line_ = nullptr;
    std::size_t lineCapacity_ = 0;
};

// A result that Report.OpenRows left open for the next pages: its packet's head (the fields
// with their sizes over all rows) and the rows not yet sent. It travels with the call's outcome
// from wherever the statement ran to the connection that asked for it.
struct OpenResult {
    std::string head;  // {"fields":[...],"rows":[
    std::unique_ptr<RowSpool> rows;
};

// The results one client connection holds open, by the number "more" gave it. They belong to
// that connection alone and are freed when it closes. Kept on the connection's own I/O thread.
class OpenResults {
  public:
    OpenResults() = default;
    ~OpenResults();
    OpenResults(const OpenResults&) = delete;
    OpenResults& operator=(const OpenResults&) = delete;

    bool full() const { return open_.size() >= kMaxOpenResults; }
    // Keeps RESULT and gives its number.
    long long keep(std::shared_ptr<OpenResult> result);
    // NextRows ([N]) and CloseRows ([N]), by their rows of the method table, answered here: no
    // database is asked.
    CallOutcome call(const wire::Method& method, const std::vector<Param>& params);
    // Frees every result held: a new sign-in on the connection must not read the previous
    // user's rows.
    void closeAll();

  private:
    void forget(std::map<long long, std::shared_ptr<OpenResult>>::iterator it);

    std::map<long long, std::shared_ptr<OpenResult>> open_;
    long long last_ = 0;
};

// Writes the page of RESULT that comes next into OUTCOME: the packet, its rows, and, while rows
// remain, leaves OUTCOME's "more" to be given (outcome.open set).
bool writePage(const std::shared_ptr<OpenResult>& result, CallOutcome* outcome);

// The error of an OpenRows on a connection that holds the most it may.
RpcError tooManyOpenResults();

// The member that names an open result, put into a page's packet before its closing brace.
std::string withMore(const std::string& packet, long long number);

}  // namespace appserver
