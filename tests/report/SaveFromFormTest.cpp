// A person's way to the statement: the base form's "Visualizar" opens the preview, its menu
// items ask for a file through svdSaveReport and write it; a save dialog closed without a name
// writes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "Fixture.h"
#include "host/app/Application.h"
#include "host/report/DadosGerRel.h"
#include "host/report/ReportDesignerDialog.h"
#include "host/report/ReportPreview.h"
#include "host/report/StatementProducer.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Settings.h"

namespace {

class Dialogs : public host::IDialogService {
  public:
    std::string answer;  // the file name the person gives
    std::vector<host::TSaveRequest> asked;
    std::vector<std::string> messages;
    host::TModalResult confirm = host::mrNo;  // the answer to a question
    host::TModalResult MessageDlg(const std::string& text, host::TMsgDlgType type,
                                  const host::TMsgDlgButtons&, int) override {
        messages.push_back(text);
        return type == host::TMsgDlgType::mtConfirmation ? confirm : host::mrOk;
    }
    int Lookup(const host::TLookupRequest&) override { return -1; }
    std::string SaveFileName(const host::TSaveRequest& r) override {
        asked.push_back(r);
        return answer;
    }
    void ShowException(const std::string& m) override { messages.push_back("exception " + m); }
    // The person picks printing into a file (printTo), or closes the dialog (empty).
    std::string printTo;
    std::vector<host::TPrintRequest> printAsked;
    bool PrintDialog(const host::TPrintRequest& r, QPrinter& printer) override {
        printAsked.push_back(r);
        if (printTo.empty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(printTo));
        return true;
    }
};

// The base form over the small database, its report dialog answering with November 2026.
class Session {
  public:
    Session() {
        // What the host remembers of its user goes to a state folder of the test's own.
        previousState_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
        // The definition as the project has it, listed by every screen.
        QFile source(
            QString::fromStdString(reporttest::Source("reports/espelho-delivery.report.json")));
        EXPECT_TRUE(source.open(QIODevice::ReadOnly));
        QByteArray json = source.readAll().replace("\"screens\": [\"ATE01300\"],", "");
        QFile copy(reports_.filePath(QStringLiteral("espelho.report.json")));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(json);
        copy.close();
        QFile ini(reports_.filePath(QStringLiteral("settings.ini")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[reports]\ndir=" + reports_.path().toStdString() + "\n").c_str());
        ini.close();
        host::TSettings::SetFile(ini.fileName().toStdString());

        dialogs_ = std::make_shared<Dialogs>();
        previous_ = host::SetDialogService(dialogs_);
        host::SetReportProducer(host::ProduceStatement);
        host::Application->CreateForm("TfrmDadosGerRel", form_);
        EXPECT_EQ(form_->Reports().size(), 1u);
        form_->rpddPadrao->BeforeGetQueryParams = [](host::TParams& p, bool&) {
            reporttest::Fill(p, "01/11/2026", "30/11/2026", "0001", "T", "T");
        };
    }
    ~Session() {
        delete form_;
        std::vector<QPointer<QWidget>> previews;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<host::TReportPreview*>(w)) previews.emplace_back(w);
        for (auto& w : previews) delete w.data();
        host::SetReportProducer(nullptr);
        host::SetDialogService(previous_);
        qputenv("XDG_STATE_HOME", previousState_);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    reporttest::Database db_;
    QTemporaryDir state_, reports_, out_;
    QByteArray previousState_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<host::IDialogService> previous_;
    host::TfrmDadosGerRel* form_ = nullptr;
};

struct MenuCase {
    const char* name;
    bool pdf;  // the PDF item, else the CSV one
    const char* filter;
    const char* ext;
};
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveFromMenu : public testing::TestWithParam<MenuCase> {
  protected:
    Session s_;
    std::shared_ptr<Dialogs>& dialogs_ = s_.dialogs_;
    host::TfrmDadosGerRel*& form_ = s_.form_;
    QTemporaryDir& out_ = s_.out_;
    void Click(const MenuCase& c) {
        if (c.pdf)
            form_->mniSalvarPdfClick(nullptr);
        else
            form_->mniSalvarCsvClick(nullptr);
    }
};

TEST_P(SaveFromMenu, AsksForTheFileOfItsKindAndWritesTheStatementThere) {
    const MenuCase& c = GetParam();
    dialogs_->answer = out_.filePath(QStringLiteral("espelho")).toStdString();
    Click(c);
    ASSERT_EQ(dialogs_->asked.size(), 1u);
    EXPECT_EQ(dialogs_->asked[0].Filters, std::vector<std::string>{c.filter});
    EXPECT_EQ(dialogs_->asked[0].DefaultName,
              std::string("Ate013-0001-2026-11-01-a-2026-11-30.") + c.ext);
    const std::string written = dialogs_->answer + "." + c.ext;
    ASSERT_TRUE(QFile::exists(QString::fromStdString(written))) << written;
    EXPECT_EQ(dialogs_->messages,
              std::vector<std::string>{"O relatório \"Espelho do Delivery\" foi gravado em " +
                                       written + "."});
    const std::string text = c.ext == std::string("pdf")
                                 ? reporttest::PdfText(QString::fromStdString(written))
                                 : reporttest::ReadFile(QString::fromStdString(written));
    for (const char* number : {"1001", "1002", "2001", "2002"})
        EXPECT_NE(text.find(number), std::string::npos) << number;
    EXPECT_EQ(text.find("4001"), std::string::npos);
    // The next run of Visualizar previews again, asking for no file.
    form_->btnVisualizarClick(nullptr);
    bool previewed = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        previewed = previewed || qobject_cast<host::TReportPreview*>(w);
    EXPECT_TRUE(previewed);
    EXPECT_EQ(dialogs_->asked.size(), 1u);
}

// The next save proposes the folder of the last one (kept in the user's state file, so in the
// next session too) and asks before it replaces a file there.
TEST_P(SaveFromMenu, RemembersTheFolderAndAsksBeforeReplacingAFile) {
    const MenuCase& c = GetParam();
    const QString path = out_.filePath(QStringLiteral("espelho.") + QString::fromLatin1(c.ext));
    dialogs_->answer = path.toStdString();
    Click(c);
    ASSERT_TRUE(QFile::exists(path));
    const std::string written = reporttest::ReadFile(path);
    {
        QFile older(path);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("anterior");
    }
    const std::string question =
        "O arquivo " + path.toStdString() + " já existe. Deseja substituí-lo?";
    struct Answer {
        host::TModalResult confirm;
        bool replaced;
    };
    for (const Answer& a : {Answer{host::mrNo, false}, Answer{host::mrYes, true}}) {
        dialogs_->messages.clear();
        dialogs_->confirm = a.confirm;
        Click(c);
        EXPECT_EQ(dialogs_->asked.back().DefaultName,
                  out_.filePath(QStringLiteral("Ate013-0001-2026-11-01-a-2026-11-30.") +
                                QString::fromLatin1(c.ext))
                      .toStdString());
        ASSERT_FALSE(dialogs_->messages.empty());
        EXPECT_EQ(dialogs_->messages[0], question);
        EXPECT_EQ(reporttest::ReadFile(path) == "anterior", !a.replaced);
        EXPECT_EQ(dialogs_->messages.size(), a.replaced ? 2u : 1u) << "the saved message";
    }
    QSettings state(s_.state_.filePath(QStringLiteral("delivery-host/state.ini")),
                    QSettings::IniFormat);
    EXPECT_EQ(state.value(QStringLiteral("save/folder")).toString(), out_.path());
    EXPECT_FALSE(written.empty());
}

TEST_P(SaveFromMenu, ADialogClosedWithoutANameWritesNothing) {
    dialogs_->answer.clear();
    Click(GetParam());
    EXPECT_EQ(dialogs_->asked.size(), 1u);
    EXPECT_TRUE(dialogs_->messages.empty());
    EXPECT_TRUE(QDir(out_.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Items, SaveFromMenu,
                         testing::Values(MenuCase{"Pdf", true, "PDF (*.pdf)", "pdf"},
                                         MenuCase{"Csv", false, "CSV (*.csv)", "csv"}),
                         [](const testing::TestParamInfo<MenuCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(SaveFromForm, VisualizarOpensThePreviewOfTheStatement) {
    Session s;
    s.form_->btnVisualizarClick(nullptr);
    host::TReportPreview* preview = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<host::TReportPreview*>(w)) preview = p;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 1);
    EXPECT_TRUE(s.dialogs_->asked.empty());
    EXPECT_TRUE(s.dialogs_->messages.empty());
}

// "Imprimir..." in the menu and in the preview: the print dialog knows the pages, and what
// the printer gets reads as the PDF; a dialog closed without printing prints nothing.
TEST(PrintFromForm, TheMenuAndThePreviewPrintThePagesOfThePdf) {
    Session s;
    const std::string pdf = s.out_.filePath(QStringLiteral("a.pdf")).toStdString();
    s.dialogs_->answer = pdf;
    s.form_->mniSalvarPdfClick(nullptr);
    const std::string text = reporttest::PdfText(QString::fromStdString(pdf));
    ASSERT_NE(text.find("Página 1 de 1"), std::string::npos);

    s.form_->mniImprimirClick(nullptr);  // closed without printing
    ASSERT_EQ(s.dialogs_->printAsked.size(), 1u);
    EXPECT_EQ(s.dialogs_->printAsked[0].Title, "Espelho do Delivery");
    EXPECT_EQ(s.dialogs_->printAsked[0].PageCount, 1);
    EXPECT_EQ(QDir(s.out_.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.pdf")});

    auto words = [](std::string t) {
        return QString::fromStdString(t).simplified().remove(
            QRegularExpression(QStringLiteral("Emitido em \\S+ às \\S+")));
    };
    const std::string printed = s.out_.filePath(QStringLiteral("menu.pdf")).toStdString();
    s.dialogs_->printTo = printed;
    s.form_->mniImprimirClick(nullptr);
    EXPECT_EQ(words(reporttest::PdfText(QString::fromStdString(printed))), words(text));

    s.form_->btnVisualizarClick(nullptr);
    host::TReportPreview* preview = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<host::TReportPreview*>(w)) preview = p;
    ASSERT_NE(preview, nullptr);
    const std::string fromPreview = s.out_.filePath(QStringLiteral("preview.pdf")).toStdString();
    s.dialogs_->printTo = fromPreview;
    EXPECT_TRUE(preview->Print());
    EXPECT_EQ(words(reporttest::PdfText(QString::fromStdString(fromPreview))), words(text));
    EXPECT_TRUE(s.dialogs_->messages.size() == 1u) << "only the PDF's saved message";
}

}  // namespace
