#pragma once
// What the screen tests share: a loopback JSON-RPC line server that answers canned packets and
// records each call, a dialog service that records what the screen shows, and the loader.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LineServer.h"
#include "RecordingDialogs.h"
#include "host/runtime/DialogService.h"

namespace host {
class TModuleLoader;
class TfrmDadosGerRel;
class TComponent;
}  // namespace host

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

// Opens the screen as the host's menu does (the module's IniProc) and waits until it is active
// with a control focused; null, with the test failed, when it did not come.
host::TfrmDadosGerRel* OpenScreen();
// The screen's component NAME; null, with the test failed, when it has none of that name.
host::TComponent* FindOnScreen(host::TfrmDadosGerRel* form, const char* name);
// The same as the kind T, which the component must be.
template <class T>
T* Get(host::TfrmDadosGerRel* form, const char* name) {
    T* c = dynamic_cast<T*>(FindOnScreen(form, name));
    EXPECT_NE(c, nullptr) << name << " is not of the kind asked";
    return c;
}

using testsupport::RecordingDialogs;

// What a suite of tests on the real screen holds: its folder, the canned server, the dialogs it
// records (made by the suite's SetUpTestSuite), and the screen open for the test.
class ScreenSuite : public ::testing::Test {
  protected:
    // The suite's folder, canned server and recording dialogs, made anew: its SetUpTestSuite
    // starts with this.
    static void MakeSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        server_ = std::make_unique<CannedServer>();
        dialogs_ = std::make_shared<RecordingDialogs>();
    }
    static void TearDownTestSuite() {
        server_.reset();
        dir_.reset();
    }

    template <class T>
    T* Get(const char* name) {
        return screentest::Get<T>(form_, name);
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    static std::unique_ptr<CannedServer> server_;
    static std::shared_ptr<RecordingDialogs> dialogs_;
    host::TfrmDadosGerRel* form_ = nullptr;
};
using testsupport::Shown;

}  // namespace screentest
