/*
 * Supplies the screen tests with canned replies and with an open screen. A request that reaches
 * the server is first recorded in calls and then answered with the packet that answer returns,
 * which the packet builders make from plain rows of text. The screen is opened through the loader,
 * so SetLoader must have run before the first test. Waiting for the screen pumps the event loop,
 * because activation and focus arrive as events.
 */
#include "Support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "host/app/Application.h"
#include "host/app/ModuleLoader.h"
#include "host/controls/Focus.h"
#include "host/report/DadosGerRel.h"

namespace screentest {

namespace {
// Borrowed from main, where the loader lives; Loader dereferences it without a check, so it must
// be set first.
host::TModuleLoader* g_loader = nullptr;

// Lets Qt do the JSON escaping. A document holds an array or an object, so the text is wrapped in
// an array and the brackets are cut off: AB becomes ["AB"] and then "AB".
std::string Quoted(const std::string& s) {
    return QJsonDocument(QJsonArray{QString::fromStdString(s)})
        .toJson(QJsonDocument::Compact)
        .mid(1)
        .chopped(1)
        .toStdString();
}

// The date column is put in before the value at index dateAt and is not part of the row. With 5,
// six texts become seven columns, the date sixth; npos never matches an index, so no date is
// added.
std::string Rows(const std::vector<std::vector<std::string>>& rows, std::size_t dateAt) {
    std::string out = "[";
    for (const auto& row : rows) {
        if (out.size() > 1) out += ",";
        out += "[";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += ",";
            // A number without quotes: 46336 is 2026-11-10 and the half is noon.
            if (i == dateAt) out += "46336.5,";
            out += Quoted(row[i]);
        }
        out += "]";
    }
    return out + "]";
}
}  // namespace

std::unique_ptr<QTemporaryDir> ScreenSuite::dir_;
std::unique_ptr<CannedServer> ScreenSuite::server_;
std::shared_ptr<RecordingDialogs> ScreenSuite::dialogs_;

host::TfrmDadosGerRel* OpenScreen() {
    Loader().Call("Pkg_Ate01300", "IniProc");
    host::TfrmDadosGerRel* form = nullptr;
    // A component of that name but of another class leaves the pointer null, which the next check
    // reports.
    for (auto* c : host::Application->Components())
        if (c->Name() == "frmEspDelivery") form = dynamic_cast<host::TfrmDadosGerRel*>(c);
    EXPECT_NE(form, nullptr) << "IniProc made no frmEspDelivery";
    if (!form) return nullptr;
    QDeadlineTimer deadline(10000);
    // Each pass handles events for about 10 ms at most, and the deadline ends the wait after ten
    // seconds.
    while (!(form->Active() && host::FocusedControl()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(form->Active()) << "the screen did not become active";
    return form->Active() ? form : nullptr;
}

host::TComponent* FindOnScreen(host::TfrmDadosGerRel* form, const char* name) {
    host::TComponent* c = form->FindComponent(name);
    EXPECT_NE(c, nullptr) << "the screen has no " << name;
    return c;
}

void SetLoader(host::TModuleLoader* loader) {
    g_loader = loader;
}
host::TModuleLoader& Loader() {
    return *g_loader;
}

// The values of a row go by position, so their order must follow the fields here. No rows still
// gives a full packet with its fields, which is how a lookup that finds nothing looks.
std::string Companhias(const std::vector<std::vector<std::string>>& rows) {
    return R"({"fields":[{"name":"CDCIA","type":"string","size":4},)"
           R"({"name":"SGCIA","type":"string","size":5},)"
           R"({"name":"NMCIA","type":"string","size":50}],"rows":)" +
           Rows(rows, std::string::npos) + "}";
}

std::string Deliveries(const std::vector<std::vector<std::string>>& rows) {
    return R"({"fields":[{"name":"IDSITDEL","type":"string","size":1},)"
           R"({"name":"NRDELIVERY","type":"string","size":40},)"
           R"({"name":"SGCIA","type":"string","size":5},{"name":"NRVOO","type":"string","size":5},)"
           R"({"name":"SGTRECHO","type":"string","size":11},{"name":"DTEMISDEL","type":"datetime"},)"
           R"({"name":"CIA_VOO","type":"string","size":38}],"rows":)" +
           Rows(rows, 5) + "}";
}

// The handler uses answer and calls, which are declared before server_ and so are built before it
// and destroyed after it.
CannedServer::CannedServer()
    : server_([this](QTcpSocket* peer, const QJsonObject& req) {
          std::string method = req.value("method").toString().toStdString();
          // Keeps what follows the last dot. Without a dot rfind gives npos, and adding 1 wraps to
          // 0, so the whole name stays.
          method = method.substr(method.rfind('.') + 1);
          calls.push_back(method + " " +
                          QJsonDocument(req.value("params").toArray())
                              .toJson(QJsonDocument::Compact)
                              .toStdString());
          const std::string result = answer ? answer(method) : Companhias({});
          testsupport::LineServer::Send(
              peer, testsupport::LineServer::Result(req, QByteArray::fromStdString(result)));
      }) {}

}  // namespace screentest
