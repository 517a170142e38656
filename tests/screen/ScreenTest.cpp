// The screen's handlers in the cases that the real server and database cannot produce: a reply
// of several airlines for one code, an airline that the pre-check finds but the lookup does
// not, reports that declare only some of the parameters, and a branch query that fails.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/ModuleLoader.h"
#include "host/controls/Focus.h"
#include "host/controls/StdCtrls.h"
#include "host/data/ClientDataSet.h"
#include "host/lib/DateEditPlus.h"
#include "host/report/DadosGerRel.h"
#include "host/report/ReportDesignerDialog.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

namespace screentest {
namespace {

// Day counts from 1899-12-30. The two dates are 29 days apart and bound the month in which the
// canned deliveries are issued.
constexpr double kNov01 = 46327;  // 2026-11-01
constexpr double kNov30 = 46356;  // 2026-11-30
// The tail that the expected calls share: both dates as JSON numbers without a fraction, then the
// bracket that closes the parameter array. It has to change together with kNov01 and kNov30.
const char* const kDates = "46327,46356]";

// A failed ASSERT_TRUE returns from this function only, so the caller goes on unless it asks
// HasFatalFailure itself.
void WriteFile(const QString& path, const std::string& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// Runs the statements on a connection of its own name, so that the default connection is not
// replaced. The first statement that fails ends the run and the later ones are skipped.
void Sql(const QString& database, const std::vector<const char*>& statements) {
    const QString name = QStringLiteral("screen-tests-admin");
    {
        // The handle and the query live in this inner block because both must be destroyed before
        // removeDatabase; Qt otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        // The SQLite driver takes one statement per exec, hence a list and not one script.
        for (const char* s : statements)
            ASSERT_TRUE(q.exec(s)) << s << ": " << q.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(name);
}

// Used twice: to fill the new database of the suite, and to put the table back after the test that
// drops it. Its CREATE TABLE needs the table to be absent.
const std::vector<const char*> kBranchTable = {
    "CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY, NMFILIAL VARCHAR(30))",
    "INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')",
    "INSERT INTO FILIAL VALUES ('0002', 'Congonhas')"};

// The files, the database and the server are made once for the suite, while the screen is opened
// and closed for each test. What a test changes in the shared part it must put back.
class ScreenTest : public ScreenSuite {
  protected:
    static void SetUpTestSuite() {
        MakeSuite();
        // A failed assertion in MakeSuite returns only from MakeSuite, so without this check the
        // lines below would use a server that was not made.
        if (HasFatalFailure()) return;
        host::SetDialogService(dialogs_);
        Sql(Database(), kBranchTable);
        QDir(dir_->path()).mkdir("reports");
        // Two reports of this screen: one that declares two of the five parameters, one that
        // declares none.
        WriteFile(dir_->filePath("reports/parcial.report.json"),
                  R"({"title": "Parcial", "code": "Ate013P", "screens": ["ATE01300"],
                      "params": [{"name": "DATAINI", "type": "date"}, {"name": "CDCIA", "type": "text"}],
                      "query": ["SELECT CDFILIAL FROM FILIAL WHERE :DATAINI IS NOT NULL AND :CDCIA <> ''"]})");
        WriteFile(dir_->filePath("reports/nenhum.report.json"),
                  R"({"title": "Nenhum", "code": "Ate013N", "screens": ["ATE01300"],
                      "query": ["SELECT CDFILIAL FROM FILIAL"]})");
        // The settings come after MakeSuite because the system picks the server's port, which is
        // known only once it listens. The branch 0001 given here is the one SetUp expects in the
        // branch field.
        const std::string settings = dir_->filePath("settings.ini").toStdString();
        WriteFile(QString::fromStdString(settings),
                  "[user]\nbranch=0001\nlocked=false\n\n[server]\nhost=127.0.0.1\nport=" +
                      std::to_string(server_->Port()) +
                      "\ntimeout=10\n\n[database]\nurl=" + Database().toStdString() +
                      "\n\n[reports]\ndir=" + dir_->filePath("reports").toStdString() +
                      "\n\n[modules]\ndir=" + DELIVERY_LIB_DIR "\n");
        host::TSettings::SetFile(settings);
    }

    static QString Database() { return dir_->filePath("fixture.db"); }

    // Each test starts with an open screen, the branch 0001, the whole of November and empty
    // records of dialogs and calls.
    void SetUp() override {
        dialogs_->shown.clear();
        // Without an answer the server replies with an airline packet of no rows, which covers
        // whatever the screen asks while it opens.
        server_->answer = nullptr;
        // The producer keeps a pointer to this fixture object, which lives for one test only;
        // TearDown therefore takes it out again.
        host::SetReportProducer([this](const host::TReportDefinition& r, const host::TParams& p) {
            produced_.push_back(r.Title + ": " + host::DescribeParams(p));
        });
        form_ = OpenScreen();
        ASSERT_NE(form_, nullptr);
        depDataIni_ = Get<host::TDateEditPlus>("depDataIni");
        depDataFin_ = Get<host::TDateEditPlus>("depDataFin");
        medFilial_ = Get<host::TMaskEdit>("medFilial");
        edtSgCia_ = Get<host::TEdit>("edtSgCia");
        edtNmCia_ = Get<host::TEdit>("edtNmCia");
        edtNrDelivery_ = Get<host::TEdit>("edtNrDelivery");
        cdsCompanhia_ = Get<host::TClientDataSet>("cdsCompanhia");
        cdsDelivery_ = Get<host::TClientDataSet>("cdsDelivery");
        // A fixed period keeps the expected calls independent of the day on which the tests run.
        depDataIni_->SetDate(kNov01);
        depDataFin_->SetDate(kNov30);
        ASSERT_EQ(medFilial_->Text(), "0001");
        // Cleared last, so that calls made while the screen opened do not count in what a test
        // compares.
        server_->calls.clear();
    }

    void TearDown() override {
        // The form is null when OpenScreen failed, and TearDown runs even then.
        if (form_) form_->Close();
        QCoreApplication::processEvents();
        host::SetReportProducer(nullptr);
    }

    // These point to components of the open screen, looked up again for each test; the fixture
    // does not own them.
    host::TDateEditPlus* depDataIni_ = nullptr;
    host::TDateEditPlus* depDataFin_ = nullptr;
    host::TMaskEdit* medFilial_ = nullptr;
    host::TEdit* edtSgCia_ = nullptr;
    host::TEdit* edtNmCia_ = nullptr;
    host::TEdit* edtNrDelivery_ = nullptr;
    host::TClientDataSet* cdsCompanhia_ = nullptr;
    host::TClientDataSet* cdsDelivery_ = nullptr;
    // One entry for each report that reached the producer, as "title: parameters". It stays empty
    // when a run stops earlier.
    std::vector<std::string> produced_;
};

const std::string kCiaInv =
    "Companhia não cadastrada para a filial informada ou não possui delivery emitido para o "
    "período informado.";

TEST_F(ScreenTest, LeavingTheAirlineCodeFillsBothFieldsFromTheFirstOfSeveralRows) {
    server_->answer = [](const std::string&) {
        // The second row has another code and name, so a lookup that took the last row would show
        // in both fields.
        return Companhias({{"0010", "AB", "Aerolinhas Brasil"}, {"0099", "ZZ", "Outra Linha"}});
    };
    // The code field must hold the focus first: the lookup hangs on leaving it, and SetText alone
    // does not leave it.
    host::MoveFocus(edtSgCia_);
    edtSgCia_->SetText("AB");
    host::MoveFocus(edtNrDelivery_);
    EXPECT_EQ(server_->calls,
              std::vector<std::string>{std::string("GetCompanhia [\"AB\",\"0001\",") + kDates});
    EXPECT_EQ(edtSgCia_->Text(), "AB");
    EXPECT_EQ(edtNmCia_->Text(), "Aerolinhas Brasil");
    EXPECT_EQ(cdsCompanhia_->RecNo(), 1);
    EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(ScreenTest, AReportRunRefusesAnAirlineCodeThatTheLookupNoLongerFinds) {
    // The pre-check finds deliveries for the code, but the airline data set never held it and
    // looking it up again finds nothing: the airline message, the focus on the code, no report.
    server_->answer = [](const std::string& method) {
        if (method == "GetDelivery")
            return Deliveries(
                {{"1", "1001", "AB", "3301", "GRU-BSB", "Aerolinhas Brasil - Vôo 3301"}});
        return Companhias({});
    };
    // The text is set while the focus is elsewhere, so no exit runs the lookup and the airline
    // data set stays empty. The next line makes sure of that, and gives the later focus check its
    // meaning.
    edtSgCia_->SetText("AB");
    ASSERT_NE(host::FocusedControl(), edtSgCia_);
    EXPECT_THROW(form_->RunReport("Parcial"), host::EAbort);
    // The order matters: the deliveries are checked first, and only then is the airline looked up.
    // The first call reads GetDelivery ["AB","0001","",46327,46356].
    EXPECT_EQ(server_->calls,
              (std::vector<std::string>{std::string("GetDelivery [\"AB\",\"0001\",\"\",") + kDates,
                                        std::string("GetCompanhia [\"AB\",\"0001\",") + kDates}));
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].text, kCiaInv);
    EXPECT_EQ(host::FocusedControl(), edtSgCia_);
    EXPECT_TRUE(produced_.empty());
}

TEST_F(ScreenTest, AReportGetsOnlyTheParametersItDeclaresAndOneWithNoneIsStillChecked) {
    std::string deliveries =
        Deliveries({{"2", "1002", "AB", "3302", "GRU-GIG", "Aerolinhas Brasil - Vôo 3302"}});
    // The string is captured by reference, so assigning to it later changes the next reply without
    // a new handler.
    server_->answer = [&deliveries](const std::string&) { return deliveries; };
    EXPECT_TRUE(form_->RunReport("Parcial"));
    EXPECT_TRUE(form_->RunReport("Nenhum"));
    // The airline field is blank, and CDCIA then arrives as "T", not as an empty text. The second
    // entry ends after the colon and space because there is no parameter to describe.
    EXPECT_EQ(produced_,
              (std::vector<std::string>{"Parcial: DATAINI=2026-11-01 CDCIA=\"T\"", "Nenhum: "}));
    // With no parameter to fill, the pre-check still runs and still refuses when nothing matches.
    deliveries = Deliveries({});
    // An empty pre-check makes the run return false, whereas the unknown airline above raises
    // EAbort.
    EXPECT_FALSE(form_->RunReport("Nenhum"));
    EXPECT_EQ(produced_.size(), 2u);
    EXPECT_EQ(cdsDelivery_->RecordCount(), 0);
    // The blank airline goes to the server as an empty text; the "T" appears only in the report's
    // parameter. Three runs give three equal checks and no GetCompanhia.
    const std::string check = std::string("GetDelivery [\"\",\"0001\",\"\",") + kDates;
    EXPECT_EQ(server_->calls, (std::vector<std::string>{check, check, check}));
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "confirmation");
    EXPECT_EQ(dialogs_->shown[0].text, "Não há dados a serem listados.");
    EXPECT_EQ(dialogs_->shown[0].buttons, host::TMsgDlgButtons{host::mbOK});
    EXPECT_EQ(dialogs_->shown[0].helpContext, 0);
}

TEST_F(ScreenTest, AFailingBranchQueryPutsTheFocusOnTheBranchAndReachesTheCaller) {
    host::MoveFocus(medFilial_);
    medFilial_->SetText("2");
    Sql(Database(), {"DROP TABLE FILIAL"});
    // The destructor restores the table on every way out, a failed ASSERT included, because the
    // other tests of the suite use the same database.
    struct Restore {
        ~Restore() { Sql(Database(), kBranchTable); }
    } restore;

    // Leaving the field: the move is cancelled and the query's own failure comes out of it.
    std::string leaving;
    try {
        host::MoveFocus(edtSgCia_);
        // ADD_FAILURE records the failure without leaving, and the empty message then fails the
        // check below as well.
        ADD_FAILURE() << "the exit did not raise";
    } catch (const host::EDatabaseError& e) {
        leaving = e.Message();
    }
    EXPECT_NE(leaving.find("no such table: FILIAL"), std::string::npos) << leaving;
    EXPECT_EQ(host::FocusedControl(), medFilial_);
    // The typed 2 was padded to four digits before the query failed, and the padded text stays.
    EXPECT_EQ(medFilial_->Text(), "0002");

    // A report run from another field: the focus comes back to the branch, and the same failure
    // leaves the run before any server call.
    medFilial_->SetText("");
    // An empty branch can be left without the query that would fail, which is how the focus gets
    // to another field. The branch is then filled in from outside, so it is first checked by the
    // run.
    host::MoveFocus(edtSgCia_);
    ASSERT_EQ(host::FocusedControl(), edtSgCia_);
    medFilial_->SetText("0002");
    std::string running;
    try {
        form_->RunReport("Parcial");
        ADD_FAILURE() << "the run did not raise";
    } catch (const host::EDatabaseError& e) {
        running = e.Message();
    }
    EXPECT_NE(running.find("no such table: FILIAL"), std::string::npos) << running;
    EXPECT_EQ(host::FocusedControl(), medFilial_);
    // These checks cover both halves: the branch is tested before any server call, and the failure
    // goes to the caller without a dialog.
    EXPECT_TRUE(server_->calls.empty());
    EXPECT_TRUE(produced_.empty());
    EXPECT_TRUE(dialogs_->shown.empty());
}

}  // namespace
}  // namespace screentest
