// The screen as its description lays it out: places, sizes, limits, masks, colours, focus
// order, message table, lists and the branch query, read back from the running form.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "RecordingDialogs.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/ModuleLoader.h"
#include "host/controls/Focus.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/ClientDataSet.h"
#include "host/lib/BtnPesquisa.h"
#include "host/lib/DateEditPlus.h"
#include "host/report/DadosGerRel.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Settings.h"

using namespace host;

namespace {

// Cleared by a statement that fails or a form that is not active in time, and not set again after
// that. Set-up runs once for the suite, so the flag carries its outcome to the check before each
// test.
bool g_fixtureOk = true;

// Notes a failure in the flag and goes on, so the rest of the set-up still runs and the tests
// report the result.
void Exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql)) g_fixtureOk = false;
}

// One running form serves the whole suite. What a test changes on it stays for the tests after it,
// so texts and colours are put back where a later test reads them.
class Layout : public ::testing::Test {
  protected:
    // The order matters: database first, then the settings that name it, then the dialog service
    // and main window, and last the module that makes the form.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        QString dbPath = dir->filePath("layout.db");
        {
            // The connection handle lives in its own block because Qt wants no handle left when a
            // connection is removed by name; otherwise it warns that the connection is still in
            // use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "layout-fixture");
            db.setDatabaseName(dbPath);
            db.open();
            QFile schema(DELIVERY_SOURCE_DIR "/db/schema.sql");
            schema.open(QIODevice::ReadOnly);
            QString text;
            // Comment lines go before the text is cut at semicolons, as one inside a comment would
            // split a statement. The cut is needed because Qt's SQLite driver runs one statement
            // per call.
            for (const QString& line : QString::fromUtf8(schema.readAll()).split('\n'))
                if (!line.trimmed().startsWith("--")) text += line + '\n';
            for (const QString& stmt : text.split(';'))
                if (!stmt.trimmed().isEmpty()) Exec(db, stmt);
            // Put in out of code order, 0002 before 0001, so that a sorted list later on comes
            // from the query's ORDER BY and not from the order of insertion.
            Exec(db, "INSERT INTO FILIAL VALUES ('0002', 'Congonhas')");
            Exec(db, "INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')");
            Exec(db, "INSERT INTO FILIAL VALUES ('0003', 'Galeão')");
            db.close();
        }
        QSqlDatabase::removeDatabase("layout-fixture");
        QFile ini(dir->filePath("settings.ini"));
        ini.open(QIODevice::WriteOnly);
        // The three paths are filled in by a single arg call, so a percent sign and digit inside
        // one path is not taken for the place of the next.
        ini.write(QString("[user]\nbranch=0001\nlocked=false\n[server]\nhost=127.0.0.1\nport=1\n"
                          "[database]\nurl=%1\n[reports]\ndir=%2\n[modules]\ndir=%3\n")
                      .arg(dbPath, DELIVERY_SOURCE_DIR "/reports", DELIVERY_MODULES_DIR)
                      .toUtf8());
        ini.close();
        TSettings::SetFile(dir->filePath("settings.ini").toStdString());
        dialogs = std::make_shared<testsupport::RecordingDialogs>();
        SetDialogService(dialogs);
        window = new MainWindow([] {});
        window->show();
        modules = new TModuleLoader;
        // The call hands back no form. It is looked for by name among the application's
        // components, and stays null if the name or type does not match; the wait below then runs
        // its full five seconds and clears the flag.
        modules->Call("Pkg_Ate01300", "IniProc");
        for (TComponent* c : Application->Components())
            if (c->Name() == "frmEspDelivery") form = dynamic_cast<TfrmDadosGerRel*>(c);
        // The activation (which fills the branch in) has run once the form is the active one.
        if (!QTest::qWaitFor([] { return form && form->Active(); }, 5000)) g_fixtureOk = false;
        // Runs the event loop a little longer, so that events still queued by the activation are
        // handled before the first test reads the form.
        QTest::qWait(20);
    }
    // A fixture that failed to build fails every test rather than skipping it.
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the form
        // without checking it again.
        ASSERT_TRUE(g_fixtureOk);
        ASSERT_NE(form, nullptr);
    }
    // The form goes first, while its module is loaded and the main window still stands. The
    // directory goes last, taking the database and settings file with it; the loader is left
    // alone.
    static void TearDownTestSuite() {
        delete form;
        form = nullptr;
        delete window;
        delete dir;
    }
    // Gives null, without a failure of its own, for a name that is missing or belongs to something
    // that is not a control.
    static TControl* Control(const std::string& name) {
        return dynamic_cast<TControl*>(form->FindComponent(name));
    }
    // Like Control, but for a given type, and a wrong name or type is reported with the name. It
    // uses EXPECT because GoogleTest's ASSERT macros can only stand in a function that returns
    // void.
    template <class T>
    static T* C(const std::string& name) {
        auto* c = dynamic_cast<T*>(form->FindComponent(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    static QTemporaryDir* dir;
    // Ownership is shared with the dialog service set during set-up.
    static std::shared_ptr<testsupport::RecordingDialogs> dialogs;
    static MainWindow* window;
    static TModuleLoader* modules;  // kept loaded: the form's code lives there
    static TfrmDadosGerRel* form;
};

QTemporaryDir* Layout::dir = nullptr;
std::shared_ptr<testsupport::RecordingDialogs> Layout::dialogs;
MainWindow* Layout::window = nullptr;
TModuleLoader* Layout::modules = nullptr;
TfrmDadosGerRel* Layout::form = nullptr;

// Pixels relative to the parent widget, not to the form: edtSitDel stands at 2,3 because it is
// counted from the corner of its panel.
struct Place {
    const char* name;
    int left, top, width, height;
};

TEST_F(Layout, EveryControlStandsWhereTheLayoutPutsIt) {
    ASSERT_NE(form, nullptr);
    const Place places[] = {
        {"Label2", 6, 12, 90, 13},         {"depDataIni", 96, 9, 97, 21},
        {"Label3", 279, 12, 100, 13},      {"depDataFin", 381, 9, 97, 21},
        {"lblFilial", 6, 37, 46, 13},      {"medFilial", 96, 34, 68, 21},
        {"btnFilial", 167, 34, 21, 21},    {"edtNmFilial", 191, 34, 287, 21},
        {"Label1", 6, 63, 90, 13},         {"edtSgCia", 96, 60, 68, 21},
        {"btpCompanhia", 167, 60, 21, 21}, {"edtNmCia", 191, 60, 287, 21},
        {"Label4", 6, 89, 89, 13},         {"Panel3", 94, 83, 35, 41},
        {"edtSitDel", 2, 3, 31, 21},       {"edtNrDelivery", 128, 86, 68, 21},
        {"btpDelivery", 199, 86, 21, 21},  {"Panel2", 220, 83, 277, 44},
        {"edtDsDelivery", 3, 3, 255, 21},  {"Panel1", 2, 44, 485, 112},
        {"lblCodTela", 232, 108, 51, 13},
    };
    for (const Place& p : places) {
        TControl* c = Control(p.name);
        ASSERT_NE(c, nullptr) << p.name;
        // The real Qt widget is compared on all four values, then the control's own Left and
        // Width, so the two views of a place cannot drift apart unseen.
        QRect g = c->Widget()->geometry();
        EXPECT_EQ(QRect(p.left, p.top, p.width, p.height), g) << p.name;
        EXPECT_EQ(c->Left(), p.left) << p.name;
        EXPECT_EQ(c->Width(), p.width) << p.name;
    }
    // These are held to their width alone; a few heights and positions follow one by one.
    const std::pair<const char*, int> widths[] = {
        {"grbDadosRel", 489},    {"bvlSeparator", 485}, {"panRelat", 485}, {"lblRelat", 95},
        {"cbbReportNames", 383}, {"panMenu", 489},      {"lblCodRel", 34}};
    for (const auto& [name, width] : widths)
        EXPECT_EQ(Control(name)->Widget()->width(), width) << name;
    EXPECT_EQ(Control("grbDadosRel")->Widget()->height(), 158);
    EXPECT_EQ(Control("cbbReportNames")->Widget()->x(), 96);
    EXPECT_EQ(form->Widget()->size(), QSize(489, 185));
    EXPECT_EQ(form->Window()->pos(), QPoint(525, 178));
}

TEST_F(Layout, FormSettingsAndCaptions) {
    EXPECT_EQ(form->Caption(), "Espelho do Delivery");
    EXPECT_EQ(form->BorderStyle(), TFormBorderStyle::bsSingle);
    EXPECT_EQ(form->FormStyle(), TFormStyle::fsMDIChild);
    EXPECT_EQ(form->HelpFile, "Atehelp.hlp");
    EXPECT_EQ(form->HelpContext(), 10101300);
    EXPECT_EQ(form->PixelsPerInch, 96);
    EXPECT_EQ(form->lblCodTela->Caption(), "ATE01300");
    EXPECT_EQ(form->lblCodRel->Caption(), "Ate013");
    EXPECT_EQ(C<TPanel>("Panel1")->Caption(), " ");
    EXPECT_EQ(C<TPanel>("Panel1")->Align(), TAlign::alClient);
    const std::pair<const char*, const char*> captions[] = {{"Label2", "Data Inicial"},
                                                            {"Label3", "Data Final"},
                                                            {"lblFilial", "Filial"},
                                                            {"Label1", "Companhia"},
                                                            {"Label4", "Delivery"}};
    for (const auto& [name, caption] : captions) {
        auto* l = dynamic_cast<TLabel*>(Control(name));
        EXPECT_EQ(l->Caption(), caption);
        // With automatic sizing on, a label would shrink to its text and lose its laid-out width,
        // such as the 90 pixels of Label2.
        EXPECT_FALSE(l->AutoSize()) << name;
        EXPECT_EQ(l->Font().Name, "MS Sans Serif") << name;
        // A negative height counts the character height in pixels. At 96 pixels per inch, 11 * 72
        // / 96 = 8.25, which Size gives as 8 points.
        EXPECT_EQ(l->Font().Height, -11) << name;
        EXPECT_EQ(l->Font().Size(), 8) << name;
        EXPECT_EQ(l->Font().Style, TFontStyles{fsBold}) << name;
        EXPECT_EQ(l->Font().Color, clWindowText) << name;
        // The lines above read the control's own font record; this one checks that the style has
        // reached the Qt widget.
        EXPECT_TRUE(l->Widget()->font().bold()) << name;
    }
}

TEST_F(Layout, InputsAndDisplayFieldsHaveTheirColoursAndLimits) {
    for (const char* name : {"depDataIni", "depDataFin", "medFilial"})
        EXPECT_EQ(Control(name)->Color(), clInfoBk) << name;
    for (const char* name : {"edtNmFilial", "edtNmCia", "edtSitDel", "edtDsDelivery"})
        EXPECT_EQ(Control(name)->Color(), clBtnFace) << name;
    for (const char* name : {"edtSgCia", "edtNrDelivery"})
        EXPECT_EQ(Control(name)->Color(), clWindow) << name;
    EXPECT_EQ(C<TEdit>("edtSgCia")->MaxLength(), 5);
    EXPECT_EQ(C<TEdit>("edtSgCia")->CharCase(), TEditCharCase::ecUpperCase);
    EXPECT_EQ(C<TEdit>("edtNrDelivery")->MaxLength(), 7);
    EXPECT_EQ(C<TEdit>("edtNrDelivery")->CharCase(), TEditCharCase::ecNormal);
    EXPECT_EQ(C<TEdit>("edtSitDel")->MaxLength(), 5);
    // The mask upper-cases its input and has four optional places for a letter or digit. The 0
    // keeps literal characters out of the text, and the blank stands for an unfilled place.
    EXPECT_EQ(C<TMaskEdit>("medFilial")->EditMask(), ">aaaa;0; ");
    EXPECT_FALSE(C<TEdit>("edtNmFilial")->Enabled());
    EXPECT_FALSE(C<TEdit>("edtNmCia")->Enabled());
    // These two edits are enabled themselves. What disables them is their panel, since Qt disables
    // the children of a disabled widget.
    EXPECT_TRUE(C<TEdit>("edtSitDel")->Enabled());
    EXPECT_TRUE(C<TEdit>("edtDsDelivery")->Enabled());
    EXPECT_FALSE(C<TPanel>("Panel2")->Enabled());
    EXPECT_FALSE(C<TPanel>("Panel3")->Enabled());
    EXPECT_EQ(C<TDateEditPlus>("depDataIni")->ValidDateColor, clBlue);
    EXPECT_FALSE(C<TDateEditPlus>("depDataIni")->SaveTime);
    EXPECT_EQ(C<TDateEditPlus>("depDataFin")->NomeSemana,
              (std::vector<std::string>{"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta",
                                        "Sábado"}));
    for (const char* name : {"btnFilial", "btpCompanhia", "btpDelivery"}) {
        auto* b = dynamic_cast<TBtnPesquisa*>(Control(name));
        EXPECT_EQ(b->Hint(), "Pesquisar") << name;
        // Without a focus policy, neither a click nor Tab takes the focus from the field being
        // filled in.
        EXPECT_EQ(b->Widget()->focusPolicy(), Qt::NoFocus) << name;
    }
    // The situation and description keep their own colour on their disabled panels (red in the
    // shade their background needs), not the disabled grey.
    C<TEdit>("edtSitDel")->SetFontColor(clRed);
    QPalette pal = C<TEdit>("edtSitDel")->LineEdit()->palette();
    EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::Text),
              pal.color(QPalette::Active, QPalette::Text));
    // The control still answers with the colour it was given, whatever shade the palette uses to
    // draw it.
    EXPECT_EQ(C<TEdit>("edtSitDel")->ShownFontColor(), clRed);
    // Put back because the contrast test further down reads this same field.
    C<TEdit>("edtSitDel")->SetFontColor(clBlack);
}

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& c) {
    // Turns a stored channel value from 0 to 1 into linear light: a straight line for the darkest
    // values, a power curve above them.
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the two colours does not matter. Equal colours give 1, and black on white gives
// 1.05 / 0.05 = 21, the highest ratio.
double Contrast(const QColor& a, const QColor& b) {
    double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(Layout, DisplayFieldsAreReadOnlyPlainlyReadableAndTakeNoFocus) {
    for (const char* name : {"edtNmFilial", "edtNmCia", "edtSitDel", "edtDsDelivery"}) {
        auto* e = C<TEdit>(name);
        QLineEdit* w = e->LineEdit();
        // Qt draws from the group that fits the widget's effective state, so an edit on a disabled
        // panel is measured in its disabled colours even though it is enabled itself.
        const QPalette::ColorGroup drawn = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
        const double ratio = Contrast(w->palette().color(drawn, QPalette::Text),
                                      w->palette().color(drawn, QPalette::Base));
        // 4.5 is WCAG's AA minimum for text of normal size.
        EXPECT_GE(ratio, 4.5) << name << " text against its background";
        EXPECT_FALSE(e->CanFocus()) << name;
        // Nothing a person does reaches its text.
        const std::string before = e->Text();
        // Click and keys are sent straight to the line edit, so the check does not depend on which
        // widget has the focus. The text is compared with what was there before, as the branch
        // name may already be filled in.
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::keyClicks(w, "xyz");
        EXPECT_EQ(e->Text(), before) << name;
    }
}

struct Typing {
    const char* edit;
    const char* keys;
    const char* text;
};

TEST_F(Layout, TypingHonoursMasksLimitsAndCase) {
    // The dash and dot are refused by the mask while the letters around them are kept. Eight
    // characters typed into edtNrDelivery stop at its limit of seven, and their case stays as
    // typed.
    const Typing cases[] = {
        {"medFilial", "ab1", "AB1"},   {"medFilial", "abcde", "ABCD"},
        {"medFilial", "a-b.c", "ABC"}, {"edtSgCia", "abcdef", "ABCDE"},
        {"edtSgCia", "g3", "G3"},      {"edtNrDelivery", "aBc12345", "aBc1234"},
    };
    for (const Typing& t : cases) {
        // Cast to the base class that the masked and the plain edit share, so one loop serves
        // both.
        auto* e = dynamic_cast<TCustomEdit*>(Control(t.edit));
        e->SetText("");
        e->SetFocus();
        QTest::keyClicks(e->LineEdit(), t.keys);
        EXPECT_EQ(e->Text(), t.text) << t.edit << " typed " << t.keys;
        e->SetText("");
    }
    // The limit of seven holds for typing, not for text set by code: all eleven characters must
    // stay.
    C<TEdit>("edtNrDelivery")->SetText("20020000123");
    EXPECT_EQ(C<TEdit>("edtNrDelivery")->Text(), "20020000123");
    C<TEdit>("edtNrDelivery")->SetText("");
}

TEST_F(Layout, TabVisitsTheInputsInOrderAndNeverADisplayField) {
    C<TDateEditPlus>("depDataIni")->SetFocus();
    ASSERT_EQ(FocusedControl(), C<TDateEditPlus>("depDataIni"));
    std::vector<std::string> visited;
    for (int i = 0; i < 4; ++i) {
        // The key goes to whichever widget has the focus at that moment, so it is asked for again
        // at each step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(FocusedControl() ? FocusedControl()->Name() : "");
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"depDataFin", "medFilial", "edtSgCia", "edtNrDelivery"}));
    // Twelve more steps go well past the last input. No order is demanded here, just that the
    // focus does not land on a display field.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        std::string name = FocusedControl() ? FocusedControl()->Name() : "";
        for (const char* display : {"edtNmFilial", "edtNmCia", "edtSitDel", "edtDsDelivery"})
            EXPECT_NE(name, display);
    }
    // A click on a display field must also leave the focus on the input that had it.
    C<TEdit>("edtNrDelivery")->SetFocus();
    QTest::mouseClick(C<TEdit>("edtSitDel")->LineEdit(), Qt::LeftButton);
    EXPECT_EQ(FocusedControl(), C<TEdit>("edtNrDelivery"));
}

TEST_F(Layout, EachMessageKeyYieldsItsText) {
    const std::pair<const char*, const char*> rows[] = {
        {"Cia_Inv",
         "Companhia não cadastrada para a filial informada ou não possui delivery emitido para o "
         "período informado."},
        {"Deliv_Inv", "Delivery não emitido para o período, filial e companhia informados."},
        {"not_indice",
         "A companhia %s não possui índice cadastrado na opção Parâmetros de Companhia."},
        {"not_indice_data",
         "Não existe cotação para o índice %s na tabela de movimento de índice."},
        {"DtFin_Deve", "Data final deve ser informada."},
        {"DtIni_Deve", "Data inicial deve ser informada."},
        {"DtIni_>_DtFin", "Data inicial deve ser menor ou igual a data final."},
        {"Sit1", "Nf"},
        {"Sit2", "Ft"},
        {"Sit3", "Ca"},
        {"Nao_dados", "Não há dados a serem listados."},
        {"FILIAL_ni", "Filial deve ser informada."},
        {"FILIAL_nc", "Filial não cadastrada."},
    };
    // With thirteen different keys checked below, this count shows that the table holds no further
    // messages. The %s in a text is expected unfilled, as Msg is given the key alone.
    EXPECT_EQ(form->msgPadrao->Messages.size(), 13u);
    for (const auto& [key, text] : rows) EXPECT_EQ(form->msgPadrao->Msg(key), text) << key;
}

TEST_F(Layout, ListsShowTheirVisibleColumnsInDeclaredOrder) {
    bool cancel = false;
    // The button is not pressed here, so its handler is run by hand before the list is read.
    C<TBtnPesquisa>("btnFilial")->OnBeforePesq(C<TBtnPesquisa>("btnFilial"), cancel);
    TLookupRequest branches = C<TBtnPesquisa>("btnFilial")->ListRequest();
    EXPECT_EQ(branches.Title, "Filial");
    EXPECT_EQ(branches.Columns, (std::vector<std::string>{"Código", "Nome"}));
    ASSERT_EQ(branches.Rows.size(), 3u);  // every branch, in code order
    EXPECT_EQ(branches.Rows[0], (std::vector<std::string>{"0001", "Guarulhos"}));
    EXPECT_EQ(branches.Rows[2], (std::vector<std::string>{"0003", "Galeão"}));

    // A packet built by hand and loaded straight into the data set stands in for a server's reply.
    // Its values follow the order of the fields; CDCIA is loaded but must not appear among the
    // columns.
    TDataPacket airlines;
    airlines.fields = {{"CDCIA", TFieldType::ftString, 4},
                       {"SGCIA", TFieldType::ftString, 5},
                       {"NMCIA", TFieldType::ftString, 50}};
    airlines.rows = {{std::string("0010"), std::string("AB"), std::string("Aerolinhas Brasil")}};
    C<TClientDataSet>("cdsCompanhia")->LoadFromPacket(airlines);
    TLookupRequest a = C<TBtnPesquisa>("btpCompanhia")->ListRequest();
    EXPECT_EQ(a.Title, "Companhia");
    EXPECT_EQ(a.Columns, (std::vector<std::string>{"Sigla", "Nome"}));
    EXPECT_EQ(a.Rows[0], (std::vector<std::string>{"AB", "Aerolinhas Brasil"}));

    TDataPacket deliveries;
    deliveries.fields = {
        {"IDSITDEL", TFieldType::ftString, 1},  {"NRDELIVERY", TFieldType::ftString, 40},
        {"SGCIA", TFieldType::ftString, 5},     {"NRVOO", TFieldType::ftString, 5},
        {"SGTRECHO", TFieldType::ftString, 11}, {"DTEMISDEL", TFieldType::ftDateTime, 0},
        {"CIA_VOO", TFieldType::ftString, 38}};
    // Three rows that differ in their situation alone, so the first column shows how each code
    // turns into its short text: 1 into Nf, 2 into Ft, 3 into Ca.
    for (const char* sit : {"1", "2", "3"})
        deliveries.rows.push_back({std::string(sit), std::string("1001"), std::string("AB"),
                                   std::string("3301"), std::string("GRU-BSB"), TDateValue{46327.5},
                                   std::string("Aerolinhas Brasil - Vôo 3301")});
    C<TClientDataSet>("cdsDelivery")->LoadFromPacket(deliveries);
    TLookupRequest d = C<TBtnPesquisa>("btpDelivery")->ListRequest();
    EXPECT_EQ(d.Title, "Delivery");
    EXPECT_EQ(d.Columns,
              (std::vector<std::string>{"Sit.", "Delivery", "Companhia", "Vôo", "Trecho", "Data"}));
    ASSERT_EQ(d.Rows.size(), 3u);
    EXPECT_EQ(d.Rows[0][0], "Nf");
    EXPECT_EQ(d.Rows[1][0], "Ft");
    EXPECT_EQ(d.Rows[2][0], "Ca");
    // Dates count days from 30 December 1899, with the time as a fraction: 46327 is 1 November
    // 2026 and .5 is noon.
    EXPECT_EQ(d.Rows[0][5], "01/11/2026 12:00:00");
}

TEST_F(Layout, BranchQueryWithTheAllMarkerYieldsEveryBranchInCodeOrder) {
    // An empty code, a known one and an unknown one must give the same rows, because T makes the
    // second half of the WHERE clause true whatever the first half finds.
    for (const char* code : {"", "0002", "XXXX"}) {
        // Closed first, so that Open runs the query again with the new parameters.
        C<TADOIBQuery>("qryFilial")->Close();
        C<TADOIBQuery>("qryFilial")->ParamByName("P_CDFILIAL")->SetAsString(code);
        C<TADOIBQuery>("qryFilial")->ParamByName("P_TCDFILIAL")->SetAsString("T");
        C<TADOIBQuery>("qryFilial")->Open();
        ASSERT_EQ(C<TADOIBQuery>("qryFilial")->RecordCount(), 3) << code;
        std::vector<std::string> codes;
        for (int r = 1; r <= 3; ++r) {
            // Record numbers start at 1. Moving the query changes what its field component reads.
            C<TADOIBQuery>("qryFilial")->SetRecNo(r);
            codes.push_back(C<TADOIBStringField>("qryFilialCDFILIAL")->AsString());
        }
        EXPECT_EQ(codes, (std::vector<std::string>{"0001", "0002", "0003"})) << code;
    }
    // The text is compared line by line, down to the blank after the last column name and the
    // empty line at the end.
    EXPECT_EQ(C<TADOIBQuery>("qryFilial")->SQL(),
              (std::vector<std::string>{"SELECT CDFILIAL, NMFILIAL", "FROM FILIAL",
                                        "WHERE (CDFILIAL = :P_CDFILIAL) OR (:P_TCDFILIAL = 'T')",
                                        "ORDER BY CDFILIAL ", ""}));
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, since Qt picks its platform when that is made. The
    // offscreen platform lets the windows run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
