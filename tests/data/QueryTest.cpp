// The branch query on a small SQLite database, the marker rules of its SQL text, and what a
// person is told when the configured database cannot be opened.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>
#include <fstream>
#include <memory>

#include "Support.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/DBGeral.h"
#include "host/data/DataSource.h"
#include "host/data/Register.h"
#include "host/report/ReportDefinition.h"
#include "host/report/Statement.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Trace.h"
#include "wire/PgUrl.h"

using namespace host;

namespace {

const std::vector<std::string> kBranchSql = {
    "SELECT CDFILIAL, NMFILIAL", "FROM FILIAL",
    "WHERE (CDFILIAL = :P_CDFILIAL) OR (:P_TCDFILIAL = 'T')", "ORDER BY CDFILIAL ", ""};

// Runs each statement of a script; statements end in ";" and "--" starts a comment.
void RunScript(QSqlDatabase& db, const QString& script) {
    QString clean;
    for (const QString& line : script.split('\n')) {
        int comment = line.indexOf(QStringLiteral("--"));
        clean += (comment >= 0 ? line.left(comment) : line) + '\n';
    }
    for (const QString& statement : clean.split(';')) {
        if (statement.trimmed().isEmpty()) continue;
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString() << "\n"
                                       << statement.toStdString();
    }
}

class BranchQuery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        datatest::EnsureApplication();
        RegisterDataClasses();
        dir = new QTemporaryDir();
        path = (dir->path() + "/delivery.db").toStdString();
        QFile schemaFile(QStringLiteral(DELIVERY_SOURCE_DIR "/db/schema.sql"));
        QString schema = schemaFile.open(QIODevice::ReadOnly)
                             ? QString::fromUtf8(schemaFile.readAll())
                             : QStringLiteral(
                                   "CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) NOT NULL "
                                   "PRIMARY KEY, NMFILIAL VARCHAR(30));");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(QString::fromStdString(path));
            ASSERT_TRUE(db.open());
            RunScript(db, schema);
            RunScript(db,
                      QStringLiteral("INSERT INTO FILIAL VALUES ('0003', 'Recife');"
                                     "INSERT INTO FILIAL VALUES ('0001', 'São Paulo');"
                                     "INSERT INTO FILIAL VALUES ('Q''1', 'Filial com apóstrofo');"
                                     "INSERT INTO FILIAL VALUES ('0002', NULL);"));
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture");
    }
    static void TearDownTestSuite() {
        dtmDBGeral().adcGeral->Close();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        SetDatabaseUrlProvider([] { return path; });
        form = std::make_unique<TComponent>(nullptr);
        qry = new TADOIBQuery(form.get());
        qry->SetName("qryFilial");
        qry->SetSQL(kBranchSql);
        code = AddField("CDFILIAL", 4);
        name = AddField("NMFILIAL", 30);
    }
    void TearDown() override {
        SetTraceSink(nullptr);
        SetDatabaseUrlProvider(nullptr);
    }
    TADOIBStringField* AddField(const std::string& column, int size) {
        auto* f = new TADOIBStringField(form.get());
        f->SetName("qryFilial" + column);
        f->SetFieldName(column);
        f->SetSize(size);
        f->SetParentComponent(qry);
        return f;
    }
    std::vector<std::string> Codes() {
        std::vector<std::string> codes;
        for (int i = 1; i <= qry->RecordCount(); ++i) {
            qry->SetRecNo(i);
            codes.push_back(code->AsString());
        }
        qry->First();
        return codes;
    }
    void Run(const std::string& branch, const std::string& all) {
        qry->Close();
        qry->ParamByName("P_CDFILIAL")->SetAsString(branch);
        qry->ParamByName("P_TCDFILIAL")->SetAsString(all);
        qry->Open();
    }

    static QTemporaryDir* dir;
    static std::string path;
    std::unique_ptr<TComponent> form;
    TADOIBQuery* qry = nullptr;
    TADOIBStringField *code = nullptr, *name = nullptr;
};
QTemporaryDir* BranchQuery::dir = nullptr;
std::string BranchQuery::path;

TEST_F(BranchQuery, ParametersComeFromTheTextInOrder) {
    ASSERT_EQ(qry->Params().Count(), 2);
    EXPECT_EQ(qry->Params().Items(0)->Name(), "P_CDFILIAL");
    EXPECT_EQ(qry->Params().Items(1)->Name(), "P_TCDFILIAL");
    EXPECT_EQ(qry->ParamByName("p_cdfilial"), qry->Params().Items(0));
    try {
        qry->ParamByName("P_CDCIA");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parâmetro P_CDCIA não encontrado.");
    }
    EXPECT_EQ(qry->Query(), qry);
}

struct RunCase {
    const char* name;
    std::string branch, all;
    std::vector<std::string> codes;
};
std::ostream& operator<<(std::ostream& os, const RunCase& c) {
    return os << c.name;
}

class BranchQueryRuns : public BranchQuery, public ::testing::WithParamInterface<RunCase> {};

TEST_P(BranchQueryRuns, YieldsTheMatchingBranchesInCodeOrder) {
    Run(GetParam().branch, GetParam().all);
    EXPECT_TRUE(qry->Active());
    EXPECT_EQ(Codes(), GetParam().codes);
    EXPECT_EQ(qry->IsEmpty(), GetParam().codes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchQueryRuns,
    ::testing::Values(RunCase{"AllMarker", "0001", "T", {"0001", "0002", "0003", "Q'1"}},
                      RunCase{"AllMarkerWhateverTheCode", "", "T", {"0001", "0002", "0003", "Q'1"}},
                      RunCase{"OneBranch", "0003", "", {"0003"}},
                      RunCase{"UnknownBranch", "0009", "", {}},
                      RunCase{"MarkerIsCaseSensitive", "0009", "t", {}},
                      RunCase{"QuoteInTheValueIsData", "Q'1", "", {"Q'1"}},
                      RunCase{"InjectionInTheCode", "' OR '1'='1", "", {}},
                      RunCase{"InjectionInTheMarker", "0009", "' OR 'T'='T", {}},
                      RunCase{"CommentInTheValue", "0001'--", "", {}}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

TEST_F(BranchQuery, FieldsReadTheCurrentRowAsText) {
    Run("0001", "");
    EXPECT_EQ(code->AsString(), "0001");
    EXPECT_EQ(name->AsString(), "São Paulo");
    Run("0002", "");
    EXPECT_TRUE(name->IsNull());
    EXPECT_EQ(name->AsString(), "");
}

TEST_F(BranchQuery, AnEmptyOrClosedResultReadsAsEmptyTexts) {
    EXPECT_TRUE(qry->IsEmpty());
    EXPECT_EQ(code->AsString(), "");
    Run("0009", "");
    EXPECT_TRUE(qry->Active());
    EXPECT_TRUE(qry->IsEmpty());
    EXPECT_EQ(qry->RecNo(), 0);
    EXPECT_EQ(code->AsString(), "");
    EXPECT_EQ(name->Text(), "");
}

TEST_F(BranchQuery, OpenKeepsTheResultUntilClosed) {
    Run("0001", "");
    qry->ParamByName("P_TCDFILIAL")->SetAsString("T");
    qry->Open();
    EXPECT_EQ(qry->RecordCount(), 1);
    qry->Close();
    qry->Open();
    EXPECT_EQ(qry->RecordCount(), 4);
}

TEST_F(BranchQuery, TraceShowsParametersInOrderAndRowCount) {
    std::vector<std::string> lines;
    SetTraceSink([&](const std::string& l) { lines.push_back(l); });
    Run("0001", "");
    Run("a\"b\\", "T");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"(query qryFilial P_CDFILIAL="0001" P_TCDFILIAL="" -> 1 rows)");
    EXPECT_EQ(lines[1], R"(query qryFilial P_CDFILIAL="a\"b\\" P_TCDFILIAL="T" -> 4 rows)");
}

TEST_F(BranchQuery, ARepeatedParameterIsBoundAtEachPlace) {
    qry->SetSQL({"SELECT CDFILIAL, NMFILIAL FROM FILIAL",
                 "WHERE CDFILIAL = :CODE OR NMFILIAL = :CODE ORDER BY CDFILIAL"});
    ASSERT_EQ(qry->Params().Count(), 1);
    qry->ParamByName("CODE")->SetAsString("Recife");
    qry->Open();
    EXPECT_EQ(Codes(), std::vector<std::string>{"0003"});
}

TEST_F(BranchQuery, ResettingTheTextKeepsKnownParameterTypes) {
    qry->ParamByName("P_CDFILIAL")->SetDataType(TDataType::ftString);
    qry->SetSQL({"SELECT CDFILIAL, NMFILIAL FROM FILIAL WHERE CDFILIAL = :P_CDFILIAL"});
    ASSERT_EQ(qry->Params().Count(), 1);
    EXPECT_EQ(qry->Params().Items(0)->DataType(), TDataType::ftString);
}

// A signed-in desk: the shared module's queries go to the server by name, their parameters'
// names and values in order, and the desk opens no database (its URL here names none).
class BranchQueryOnServer : public BranchQuery {
  protected:
    void SetUp() override {
        BranchQuery::SetUp();
        SetDatabaseUrlProvider([] { return std::string(); });
    }
    void TearDown() override {
        SetQueryServer(nullptr);
        BranchQuery::TearDown();
    }
    static TDataPacket Packet(std::vector<TPacketField> fields,
                              std::vector<std::vector<TVariant>> rows) {
        return TDataPacket{std::move(fields), std::move(rows)};
    }
};

TEST_F(BranchQueryOnServer, SendsTheNameAndValuesAndReadsTheRowsByFieldName) {
    std::vector<TNamedQuery> asked;
    // The server's columns in another order, and one the query does not read.
    SetQueryServer([&](const TNamedQuery& q) -> std::optional<TDataPacket> {
        asked.push_back(q);
        return Packet({{"NMFILIAL", TFieldType::ftString, 30},
                       {"OUTRA", TFieldType::ftString, 1},
                       {"CDFILIAL", TFieldType::ftString, 4}},
                      {{std::string("Guarulhos"), std::string("x"), std::string("0001")},
                       {TVariant{}, std::string("y"), std::string("0002")}});
    });
    std::vector<std::string> lines;
    SetTraceSink([&](const std::string& l) { lines.push_back(l); });
    Run("0001", "T");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Name, "qryFilial");
    const std::vector<std::pair<std::string, TVariant>> params{{"P_CDFILIAL", std::string("0001")},
                                                               {"P_TCDFILIAL", std::string("T")}};
    EXPECT_EQ(asked[0].Params, params);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"0001", "0002"}));
    EXPECT_EQ(name->AsString(), "Guarulhos");
    qry->SetRecNo(2);
    EXPECT_EQ(name->AsString(), "");
    EXPECT_EQ(lines, std::vector<std::string>{
                         R"(query qryFilial P_CDFILIAL="0001" P_TCDFILIAL="T" -> 2 rows)"});
    EXPECT_FALSE(dtmDBGeral().adcGeral->Connected());
}

TEST_F(BranchQueryOnServer, TellsWhatFailedOnTheServerAndLeavesTheQueryClosed) {
    struct Case {
        const char* name;
        std::function<std::optional<TDataPacket>(const TNamedQuery&)> server;
        const char* told;  // a part of the message
    };
    const Case cases[] = {
        {"Refused",
         [](const TNamedQuery&) -> std::optional<TDataPacket> {
             throw EDatabaseError(
                 "O servidor de aplicação não executou a consulta qryFilial: "
                 "Erro no banco de dados: tempo esgotado");
         },
         "não executou a consulta qryFilial: Erro no banco de dados"},
        {"Unreachable",
         [](const TNamedQuery&) -> std::optional<TDataPacket> {
             throw ESocketError("Não foi possível conectar ao servidor 127.0.0.1:1");
         },
         "127.0.0.1:1"},
        {"ColumnMissing",
         [](const TNamedQuery&) -> std::optional<TDataPacket> {
             return Packet({{"CDFILIAL", TFieldType::ftString, 4}}, {});
         },
         "do servidor de aplicação não traz a coluna NMFILIAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetQueryServer(c.server);
        try {
            Run("0001", "");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("[database]"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(qry->Active());
    }
}

TEST_F(BranchQueryOnServer, ADeskNotSignedInRunsTheQueryOnItsDatabase) {
    SetDatabaseUrlProvider([] { return path; });
    int asked = 0;
    SetQueryServer([&](const TNamedQuery&) -> std::optional<TDataPacket> {
        ++asked;
        return std::nullopt;
    });
    Run("0003", "");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Codes(), std::vector<std::string>{"0003"});
}

TEST_F(BranchQuery, AColumnThatNoFieldFindsIsAClearError) {
    AddField("CDCIA", 4)->SetName("qryFilialCDCIA");
    try {
        Run("0001", "");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("CDCIA"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(qry->Active());
}

TEST_F(BranchQuery, AStatementTheDatabaseRefusesIsAClearError) {
    qry->SetSQL({"SELECT CDFILIAL, NMFILIAL FROM FILIAIS"});
    try {
        qry->Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("A consulta qryFilial não pôde ser executada: ", 0),
                  0u)
            << e.what();
    }
}

TEST_F(BranchQuery, TheDatabaseIsOpenedReadOnly) {
    qry->SetSQL({"DELETE FROM FILIAL"});
    EXPECT_THROW(qry->Open(), EDatabaseError);
    qry->SetSQL(kBranchSql);
    Run("", "T");
    EXPECT_EQ(qry->RecordCount(), 4);
}

TEST_F(BranchQuery, ADataSourceShowsTheQuery) {
    TDataSource source(nullptr);
    source.SetDataSet(qry->Query());
    Run("0003", "");
    ASSERT_EQ(source.DataSet(), qry);
    EXPECT_EQ(source.DataSet()->FieldByName("NMFILIAL")->AsString(), "Recife");
}

struct BadUrlCase {
    const char* name;
    std::string url;     // "$DIR" stands for a scratch folder
    std::string shown;   // what follows "banco de dados" in the message
    std::string reason;  // part of the driver's or the module's reason
};
std::ostream& operator<<(std::ostream& os, const BadUrlCase& c) {
    return os << c.name;
}

class UnopenableDatabase : public BranchQuery, public ::testing::WithParamInterface<BadUrlCase> {};

TEST_P(UnopenableDatabase, SaysWhichAndWhyWithoutThePassword) {
    auto expand = [](std::string s) {
        auto at = s.find("$DIR");
        if (at != std::string::npos) s.replace(at, 4, dir->path().toStdString());
        return s;
    };
    const std::string url = expand(GetParam().url);
    { std::ofstream(dir->path().toStdString() + "/notes.txt") << "not a database, just notes\n"; }
    SetDatabaseUrlProvider([url] { return url; });
    std::vector<std::string> traced;
    SetTraceSink([&](const std::string& l) { traced.push_back(l); });
    std::string message;
    try {
        Run("0001", "");
        FAIL() << "opened " << url;
    } catch (const EDatabaseError& e) {
        message = e.what();
    }
    EXPECT_EQ(
        message.rfind("Não foi possível abrir o banco de dados" + expand(GetParam().shown), 0), 0u)
        << message;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    EXPECT_NE(message.find("Verifique a configuração [database] url."), std::string::npos);
    EXPECT_EQ(message.find("S3cr3t"), std::string::npos) << message;
    for (const std::string& l : traced) EXPECT_EQ(l.find("S3cr3t"), std::string::npos) << l;
    EXPECT_FALSE(qry->Active());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir->path().toStdString() + "/absent.db")));

    // The next opening reads the URL again and succeeds once it is right.
    SetDatabaseUrlProvider([] { return path; });
    Run("", "T");
    EXPECT_EQ(qry->RecordCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenableDatabase,
    ::testing::Values(
        BadUrlCase{"MissingFileIsNotCreated", "$DIR/absent.db",
                   " $DIR/absent.db: ", "o arquivo não existe"},
        BadUrlCase{"Folder", "$DIR", " $DIR: ", "não é de um arquivo"},
        BadUrlCase{"FileThatIsNotADatabase", "$DIR/notes.txt", " $DIR/notes.txt: ", "database"},
        BadUrlCase{"NoUrl", "", ": ", "nenhum endereço foi configurado"},
        BadUrlCase{"ServerThatIsNotThere", "postgresql://alice:S3cr3tPw@127.0.0.1:1/delivery",
                   " postgresql://alice@127.0.0.1:1/delivery: ", ""},
        BadUrlCase{"PasswordInTheQuery",
                   "postgresql://alice@127.0.0.1:1/delivery?connect_timeout=2&password=S3cr3tPw",
                   " postgresql://alice@127.0.0.1:1/delivery?connect_timeout=2: ", ""},
        BadUrlCase{"BadPort", "postgresql://alice:S3cr3tPw@db:99999/delivery",
                   " postgresql://alice@db/delivery: ",
                   "a porta do servidor deve ser um número de 1 a 65535"},
        BadUrlCase{
            "UnknownOption", "postgresql://alice:S3cr3tPw@db/delivery?options=-cx%3Dy",
            " postgresql://alice@db/delivery?options=-cx%3Dy: ", "a opção options não é aceita"},
        BadUrlCase{"PasswordWithEscapedSpecialCharacters",
                   "postgresql://alice:S3cr3t%2FPw%3Fx%40y%25z@127.0.0.1:1/delivery",
                   " postgresql://alice@127.0.0.1:1/delivery: ", ""},
        BadUrlCase{"PasswordWithARawSlash", "postgresql://alice:S3cr3t/Pw@127.0.0.1:1/delivery",
                   " postgresql://…: ", "escreva @ como %40, / como %2F"},
        BadUrlCase{"PasswordWithARawAt", "postgresql://alice:S3cr3t@Pw@127.0.0.1:1/delivery",
                   " postgresql://…: ", "não pôde ser lido"},
        BadUrlCase{"PasswordWithARawPercent", "postgresql://alice:S3cr3t%Pw@127.0.0.1:1/delivery",
                   " postgresql://…: ", "não pôde ser lido"},
        BadUrlCase{"AnotherKindOfDatabase", "mysql://alice:S3cr3tPw@db/delivery",
                   " mysql://…: ", "o tipo de banco de dados mysql não é conhecido"},
        BadUrlCase{"PasswordWhereThePortGoes", "postgresql://alice:S3cr3tPw/delivery",
                   " postgresql://alice/delivery: ", "porta"},
        BadUrlCase{"OptionValueCarryingAnotherSetting",
                   "postgresql://alice:S3cr3tPw@db/delivery?sslmode=disable%20host%3Devil",
                   " postgresql://alice@db/delivery?sslmode=disable%20host%3Devil: ",
                   "o valor da opção sslmode não é aceito"},
        BadUrlCase{"SqliteSchemeMissingFile", "sqlite://$DIR/absent.db",
                   " sqlite://$DIR/absent.db: ", "o arquivo não existe"}),
    [](const ::testing::TestParamInfo<BadUrlCase>& i) { return std::string(i.param.name); });

struct MarkerCase {
    const char* name;
    std::string text, sent;
    std::vector<std::string> names;
};
std::ostream& operator<<(std::ostream& os, const MarkerCase& c) {
    return os << c.name;
}

class SqlMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(SqlMarkers, OnlyBareColonNamesAreParameters) {
    std::vector<std::string> names;
    EXPECT_EQ(TADOIBQuery::PositionalText(GetParam().text, names), GetParam().sent);
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlMarkers,
    ::testing::Values(
        MarkerCase{"BranchQuery",
                   "WHERE (CDFILIAL = :P_CDFILIAL) OR (:P_TCDFILIAL = 'T')",
                   "WHERE (CDFILIAL = ?) OR (? = 'T')",
                   {"P_CDFILIAL", "P_TCDFILIAL"}},
        MarkerCase{"QuotedTexts",
                   "SELECT ':X', \":Y\" FROM T WHERE A = :A",
                   "SELECT ':X', \":Y\" FROM T WHERE A = ?",
                   {"A"}},
        MarkerCase{"DoubledQuote", "WHERE 'it''s :no' = :YES", "WHERE 'it''s :no' = ?", {"YES"}},
        MarkerCase{"LineComment", "-- :C\nX = :D", "-- :C\nX = ?", {"D"}},
        MarkerCase{"BlockComment", "/* :E */ :F", "/* :E */ ?", {"F"}},
        MarkerCase{"Cast", "X::TEXT = :G", "X::TEXT = ?", {"G"}},
        MarkerCase{"Repeated", ":A + :A", "? + ?", {"A", "A"}},
        MarkerCase{"ColonAlone", "A : B :1", "A : B :1", {}},
        MarkerCase{"UnterminatedQuote", "A = :B 'C :D", "A = ? 'C :D", {"B"}}),
    [](const ::testing::TestParamInfo<MarkerCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The same query on PostgreSQL, when DELIVERY_TEST_PG_URL names a server to use, in a database
// of its own with the roles of db/roles-postgresql.sql: the desk's role reads the branches and
// nothing else, and the desk's session is read-only whatever role it uses.
class DeskRoleOnPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString url = qEnvironmentVariable("DELIVERY_TEST_PG_URL");
        if (url.isEmpty()) GTEST_SKIP() << "DELIVERY_TEST_PG_URL is not set";
        datatest::EnsureApplication();
        RegisterDataClasses();
        std::string problem;
        ASSERT_TRUE(wire::parsePostgresUrl(url.toStdString(), admin_, problem)) << problem;
        // Roles belong to the whole server: each run has its own, so that runs side by side
        // never share a role or its password.
        const std::string run = std::to_string(QCoreApplication::applicationPid());
        dbname_ = "data_test_roles_" + run;
        desk_ = "test_desk_" + run;
        server_ = "test_server_" + run;
        {
            QSqlDatabase server = Open("roles-admin", admin_, admin_.dbname);
            QSqlQuery q(server);
            q.exec(QString::fromStdString("DROP DATABASE IF EXISTS " + dbname_));
            ASSERT_TRUE(q.exec(QString::fromStdString("CREATE DATABASE " + dbname_)))
                << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("roles-admin");
        {
            QSqlDatabase db = Open("roles-owner", admin_, dbname_);
            QFile schema(QStringLiteral(DELIVERY_SOURCE_DIR "/db/schema.sql"));
            ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
            RunScript(db, QString::fromUtf8(schema.readAll()));
            RunScript(db, QStringLiteral(
                              "INSERT INTO FILIAL VALUES ('0002', 'Rio'), ('0001', 'São Paulo'), "
                              "('Q''1', NULL);"
                              "INSERT INTO COMPANHIA VALUES ('0010', 'AB', 'Aerolinhas Brasil');"
                              "INSERT INTO DELIVERY VALUES ('0001', '0010', '1001', '3301', "
                              "'GRU-BSB', '2026-11-01 10:00:00', '1');"));
        }
        QSqlDatabase::removeDatabase("roles-owner");

        // The script as an administrator runs it, the password through libpq's environment.
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PGPASSWORD", QString::fromStdString(admin_.password));
        psql.setProcessEnvironment(env);
        psql.start("psql", {"-X", "-q", "-h", QString::fromStdString(admin_.host), "-p",
                            QString::number(admin_.port), "-U", QString::fromStdString(admin_.user),
                            "-d", QString::fromStdString(dbname_), "-v",
                            QString::fromStdString("desk_role=" + desk_), "-v",
                            QString::fromStdString("server_role=" + server_), "-f",
                            QStringLiteral(DELIVERY_SOURCE_DIR "/db/roles-postgresql.sql")});
        ASSERT_TRUE(psql.waitForFinished(60000));
        ASSERT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();
        // Throw-away passwords of this run.
        password_ = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        {
            QSqlDatabase db = Open("roles-owner", admin_, dbname_);
            QSqlQuery q(db);
            for (const std::string& role : {desk_, server_})
                ASSERT_TRUE(q.exec(
                    QString::fromStdString("ALTER ROLE " + role + " PASSWORD '" + password_ + "'")))
                    << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("roles-owner");
    }
    void TearDown() override {
        dtmDBGeral().adcGeral->Close();
        SetDatabaseUrlProvider(nullptr);
        if (dbname_.empty()) return;
        {
            QSqlDatabase server = Open("roles-admin", admin_, admin_.dbname);
            QSqlQuery q(server);
            q.exec(QString::fromStdString("DROP DATABASE IF EXISTS " + dbname_ + " WITH (FORCE)"));
            for (const std::string& role : {desk_, server_})
                q.exec(QString::fromStdString("DROP ROLE IF EXISTS " + role));
        }
        QSqlDatabase::removeDatabase("roles-admin");
    }
    static QSqlDatabase Open(const char* name, const wire::PostgresUrl& t, const std::string& db,
                             const std::string& user = {}, const std::string& password = {}) {
        QSqlDatabase d = QSqlDatabase::addDatabase("QPSQL", name);
        d.setHostName(QString::fromStdString(t.host));
        d.setPort(t.port);
        d.setUserName(QString::fromStdString(user.empty() ? t.user : user));
        d.setPassword(QString::fromStdString(password.empty() ? t.password : password));
        d.setDatabaseName(QString::fromStdString(db));
        EXPECT_TRUE(d.open()) << d.lastError().text().toStdString();
        return d;
    }
    // The host's [database] url for ROLE.
    std::string DeskUrl(const std::string& role, const std::string& password) const {
        return "postgresql://" + role + ":" + password + "@" + admin_.host + ":" +
               std::to_string(admin_.port) + "/" + dbname_;
    }
    wire::PostgresUrl admin_;
    std::string dbname_, desk_, server_, password_;
};

TEST_F(DeskRoleOnPostgres, RunsTheBranchQueryAndReadsNoDelivery) {
    const std::string desk = DeskUrl(desk_, password_);
    SetDatabaseUrlProvider([desk] { return desk; });
    TComponent form(nullptr);
    auto* qry = new TADOIBQuery(&form);
    qry->SetName("qryFilial");
    qry->SetSQL(kBranchSql);
    auto* code = new TADOIBStringField(&form);
    code->SetFieldName("CDFILIAL");
    code->SetParentComponent(qry);
    auto* name = new TADOIBStringField(&form);
    name->SetFieldName("NMFILIAL");
    name->SetParentComponent(qry);
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"x", "T", 3, "0001"},
        {"0002", "", 1, "0002"},
        {"' OR '1'='1", "", 0, ""},
        {"Q'1", "", 1, "Q'1"}};
    for (const auto& [branch, all, rows, first] : cases) {
        qry->Close();
        qry->ParamByName("P_CDFILIAL")->SetAsString(branch);
        qry->ParamByName("P_TCDFILIAL")->SetAsString(all);
        qry->Open();
        EXPECT_EQ(qry->RecordCount(), rows) << branch;
        EXPECT_EQ(code->AsString(), first) << branch;
    }
    qry->Close();
    qry->ParamByName("P_CDFILIAL")->SetAsString("0001");
    qry->ParamByName("P_TCDFILIAL")->SetAsString("");
    qry->Open();
    EXPECT_EQ(name->AsString(), "São Paulo");

    // Deliveries, airlines and users are not the desk's to read.
    for (const char* table : {"DELIVERY", "COMPANHIA", "USUARIO"}) {
        QSqlQuery q(dtmDBGeral().adcGeral->Database());
        EXPECT_FALSE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table))) << table;
        EXPECT_NE(q.lastError().text().indexOf("permission denied"), -1)
            << q.lastError().text().toStdString();
    }
    // Even a session that turns read-write again cannot change the branches.
    QSqlQuery q(dtmDBGeral().adcGeral->Database());
    ASSERT_TRUE(q.exec("SET default_transaction_read_only = off"));
    EXPECT_FALSE(q.exec("UPDATE FILIAL SET NMFILIAL = 'x'"));
    EXPECT_NE(q.lastError().text().indexOf("permission denied"), -1)
        << q.lastError().text().toStdString();
}

// The desk's role serves only desks of a server without sign-in; what its credentials could
// still do to the database is bounded: few sessions, short statements, little temporary space
// and no temporary tables.
TEST_F(DeskRoleOnPostgres, TheDesksRoleHasFewShortSessionsAndNoTemporaryTables) {
    const std::string desk = DeskUrl(desk_, password_);
    SetDatabaseUrlProvider([desk] { return desk; });
    QSqlQuery q(dtmDBGeral().adcGeral->Database());
    const std::vector<std::pair<QString, std::string>> settings = {{"SHOW statement_timeout", "5s"},
                                                                   {"SHOW temp_file_limit", "1MB"}};
    for (const auto& [show, value] : settings) {
        ASSERT_TRUE(q.exec(show)) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString().toStdString(), value) << show.toStdString();
    }
    ASSERT_TRUE(q.exec(QString::fromStdString(
        "SELECT rolconnlimit FROM pg_roles WHERE rolname = '" + desk_ + "'")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 10);
    // Read-write again, as a hostile desk would turn it: still no temporary table.
    ASSERT_TRUE(q.exec("SET default_transaction_read_only = off"));
    EXPECT_FALSE(q.exec("CREATE TEMPORARY TABLE filler (x text)"));
    EXPECT_NE(q.lastError().text().indexOf("permission denied"), -1)
        << q.lastError().text().toStdString();
}

TEST_F(DeskRoleOnPostgres, TheDesksSessionIsReadOnlyWithAnyRole) {
    // The owner's role may write; the desk's session through it may not.
    const std::string owner = DeskUrl(admin_.user, admin_.password);
    SetDatabaseUrlProvider([owner] { return owner; });
    QSqlQuery q(dtmDBGeral().adcGeral->Database());
    EXPECT_FALSE(q.exec("UPDATE FILIAL SET NMFILIAL = 'x'"));
    EXPECT_NE(q.lastError().text().indexOf("read-only transaction"), -1)
        << q.lastError().text().toStdString();
    ASSERT_TRUE(q.exec("SELECT NMFILIAL FROM FILIAL WHERE CDFILIAL = '0002'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString().toStdString(), "Rio");
}

TEST_F(DeskRoleOnPostgres, AReportWhoseQueryWritesIsRefusedWithNothingChanged) {
    // The owner's role, which may write: only the check and the read-only session stand in the
    // way.
    const std::string owner = DeskUrl(admin_.user, admin_.password);
    SetDatabaseUrlProvider([owner] { return owner; });
    QTemporaryDir dir;
    const QString file = dir.filePath("grava.report.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"title": "Grava", "code": "Grava",
            "params": [{"name": "CDFILIAL", "type": "text"}],
            "query": ["WITH X AS (UPDATE DELIVERY SET IDSITDEL = '3' WHERE CDFILIAL = :CDFILIAL",
                      "RETURNING 1) SELECT COUNT(*) FROM X"]})");
    }
    const TReportDefinition report = LoadReportDefinition(file.toStdString());
    TParams p = report.CreateParams();
    p.ParamByName("CDFILIAL")->SetAsString("0001");
    TStatement s;
    try {
        RunStatement(report, p, nullptr, nullptr, s);
        ADD_FAILURE() << "the data-modifying WITH was not refused";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("ela usa UPDATE, que não é de leitura"), std::string::npos)
            << e.Message();
    }
    QSqlQuery q(dtmDBGeral().adcGeral->Database());
    ASSERT_TRUE(q.exec("SELECT IDSITDEL FROM DELIVERY"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString().toStdString(), "1");
}

TEST_F(DeskRoleOnPostgres, TheServersRoleReadsWhatItServesAndWritesNothing) {
    {
        QSqlDatabase db = Open("roles-server", admin_, dbname_, server_, password_);
        QSqlQuery q(db);
        for (const char* table : {"FILIAL", "COMPANHIA", "DELIVERY", "USUARIO"})
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)))
                << table << ": " << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec("SET default_transaction_read_only = off"));
        EXPECT_FALSE(q.exec("UPDATE DELIVERY SET IDSITDEL = '3'"));
        EXPECT_NE(q.lastError().text().indexOf("permission denied"), -1)
            << q.lastError().text().toStdString();
        EXPECT_FALSE(q.exec("CREATE TABLE X (A INT)"));
        EXPECT_FALSE(q.exec("DELETE FROM USUARIO"));
    }
    QSqlDatabase::removeDatabase("roles-server");
}

}  // namespace
