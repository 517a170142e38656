#pragma once
// What the screen tests share: a loopback JSON-RPC line server that answers canned packets and
// records each call, a dialog service that records what the screen shows, and the loader.
#include <functional>
#include <string>
#include <vector>

#include "LineServer.h"
#include "RecordingDialogs.h"
#include "host/runtime/DialogService.h"

namespace host {
class TModuleLoader;
}

namespace screentest {

void SetLoader(host::TModuleLoader* loader);
host::TModuleLoader& Loader();

// A data packet as the wire carries it: GetCompanhia's rows are {CDCIA, SGCIA, NMCIA};
// GetDelivery's {IDSITDEL, NRDELIVERY, SGCIA, NRVOO, SGTRECHO, CIA_VOO}, issued 2026-11-10.
std::string Companhias(const std::vector<std::vector<std::string>>& rows);
std::string Deliveries(const std::vector<std::vector<std::string>>& rows);

// Answers each request line with the result that answer gives for the method (without the
// remote module's name); records the calls as "Method [params as JSON]".
class CannedServer {
  public:
    CannedServer();
    int Port() const { return server_.Port(); }
    std::function<std::string(const std::string& method)> answer;
    std::vector<std::string> calls;

  private:
    testsupport::LineServer server_;
};

using testsupport::RecordingDialogs;
using testsupport::Shown;

}  // namespace screentest
