// The preview from the keyboard (its keys, Tab through its bar, names and tool tips), and printing
// from it: the print dialog first with no progress window before it, every page printed, a
// cancel told with nothing left in the folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "Fixture.h"
#include "host/report/ReportPreview.h"
#include "host/report/StatementRenderer.h"
#include "host/runtime/DialogService.h"

namespace {

using reporttest::PdfPages;
using reporttest::PdfText;
using reporttest::ReadFile;
using reporttest::Synthetic;

// What the person does with the print dialog and the progress window, and the order in which
// the preview asked for them.
class Dialogs : public host::IDialogService {
  public:
    std::vector<std::string> events;
    std::string printTo;   // the file chosen in the print dialog; empty: the dialog is closed
    int cancelAfter = -1;  // the progress window's Cancelar pressed at that update
    host::TModalResult MessageDlg(const std::string& text, host::TMsgDlgType,
                                  const host::TMsgDlgButtons&, int) override {
        events.push_back("message " + text);
        return host::mrOk;
    }
    int Lookup(const host::TLookupRequest&) override { return -1; }
    std::string SaveFileName(const host::TSaveRequest&) override { return {}; }
    void ShowException(const std::string& m) override { events.push_back("exception " + m); }
    bool PrintDialog(const host::TPrintRequest& r, QPrinter& printer) override {
        events.push_back("dialog " + std::to_string(r.PageCount));
        if (printTo.empty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(printTo));
        return true;
    }
    class Window : public host::IProgress {
      public:
        explicit Window(Dialogs& d) : d_(d) {}
        bool Update(const std::string&, int, int) override { return ++updates_ != d_.cancelAfter; }

      private:
        Dialogs& d_;
        int updates_ = 0;
    };
    std::unique_ptr<host::IProgress> Progress(const std::string&) override {
        events.push_back("progress");
        return std::make_unique<Window>(*this);
    }
};

class PreviewTest : public testing::Test {
  protected:
    PreviewTest() : previous_(host::SetDialogService(dialogs_)) {}
    ~PreviewTest() override { host::SetDialogService(previous_); }
    // A preview shown and given the keyboard, as it opens.
    std::unique_ptr<host::TReportPreview> Open(int rows) {
        auto preview = std::make_unique<host::TReportPreview>(
            std::make_shared<host::TStatement>(Synthetic(rows)));
        preview->resize(900, 700);  // as it opens in the main window: the whole bar shows
        preview->show();
        preview->activateWindow();
        preview->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(preview.get()));
        return preview;
    }
    std::shared_ptr<Dialogs> dialogs_ = std::make_shared<Dialogs>();
    std::shared_ptr<host::IDialogService> previous_;
    QTemporaryDir out_;
};

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int page;    // the page shown after it, starting on the second of three; -1: closed
    int zoomed;  // +1 larger, -1 smaller, 0 the same
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewKeys : public PreviewTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(PreviewKeys, ActWhereverTheFocusIsInThePreview) {
    const KeyCase& c = GetParam();
    auto preview = Open(120);
    ASSERT_EQ(preview->PageCount(), 3);
    preview->ShowPage(1);
    const double zoom = preview->Zoom();
    // From the page itself and from a button of the bar alike.
    for (bool onBar : {false, true}) {
        if (!preview->isVisible()) preview = Open(120), preview->ShowPage(1);
        preview->ShowPage(1);
        preview->SetZoom(zoom);
        QWidget* target = onBar ? static_cast<QWidget*>(preview->findChild<QToolButton*>(
                                      QStringLiteral("btnImprimir")))
                                : QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        target->setFocus();
        QTest::keyClick(target, c.key, c.modifiers);
        if (c.page < 0) {
            EXPECT_FALSE(preview->isVisible()) << (onBar ? "on the bar" : "on the page");
            continue;
        }
        EXPECT_TRUE(preview->isVisible());
        EXPECT_EQ(preview->Page(), c.page) << (onBar ? "on the bar" : "on the page");
        EXPECT_EQ((preview->Zoom() > zoom) - (preview->Zoom() < zoom), c.zoomed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewKeys,
    testing::Values(KeyCase{"PageDown", Qt::Key_PageDown, Qt::NoModifier, 2, 0},
                    KeyCase{"PageUp", Qt::Key_PageUp, Qt::NoModifier, 0, 0},
                    KeyCase{"CtrlEnd", Qt::Key_End, Qt::ControlModifier, 2, 0},
                    KeyCase{"CtrlHome", Qt::Key_Home, Qt::ControlModifier, 0, 0},
                    KeyCase{"CtrlPlus", Qt::Key_Plus, Qt::ControlModifier, 1, 1},
                    KeyCase{"CtrlEqual", Qt::Key_Equal, Qt::ControlModifier, 1, 1},
                    KeyCase{"CtrlMinus", Qt::Key_Minus, Qt::ControlModifier, 1, -1},
                    KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, -1, 0},
                    KeyCase{"CtrlW", Qt::Key_W, Qt::ControlModifier, -1, 0}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST_F(PreviewTest, CtrlPOpensThePrintDialog) {
    auto preview = Open(120);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(dialogs_->events, std::vector<std::string>{"dialog 3"});
}

// Tab goes through every button of the bar and back to the page; each button is named by its
// caption for a screen reader, and its tool tip names its keys.
TEST_F(PreviewTest, TabReachesEveryButtonNamedByItsCaption) {
    auto preview = Open(120);
    const std::map<QString, QString> keys = {
        {QStringLiteral("Imprimir"), QStringLiteral("Ctrl+P")},
        {QStringLiteral("Primeira"), QStringLiteral("Ctrl+Home")},
        {QStringLiteral("Anterior"), QStringLiteral("PgUp")},
        {QStringLiteral("Próxima"), QStringLiteral("PgDown")},
        {QStringLiteral("Última"), QStringLiteral("Ctrl+End")},
        {QStringLiteral("Reduzir"), QStringLiteral("Ctrl+-")},
        {QStringLiteral("Ampliar"), QStringLiteral("Ctrl++")},
        {QStringLiteral("Fechar"), QStringLiteral("Esc")}};
    std::map<QString, QString> reached;
    QWidget* start = QApplication::focusWidget();
    ASSERT_NE(start, nullptr);
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == start) break;
        if (auto* button = qobject_cast<QToolButton*>(now)) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::Button);
            EXPECT_EQ(a->text(QAccessible::Name), button->text());
            reached[button->text()] = button->toolTip();
        }
    }
    EXPECT_EQ(QApplication::focusWidget(), start) << "Tab comes back to the page";
    ASSERT_EQ(reached.size(), keys.size());
    for (const auto& [caption, key] : keys)
        EXPECT_TRUE(reached[caption].contains(key))
            << caption.toStdString() << ": " << reached[caption].toStdString();
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(
        preview->findChild<QLabel*>(QStringLiteral("lblPagina")));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(QAccessible::Name), QStringLiteral("Página 1 de 3"));
}

TEST_F(PreviewTest, PrintsEveryPageOfThePreviewAfterTheDialog) {
    auto preview = Open(1000);
    const QString path = out_.filePath(QStringLiteral("impresso.pdf"));
    dialogs_->printTo = path.toStdString();
    EXPECT_TRUE(preview->Print());
    ASSERT_GE(dialogs_->events.size(), 2u);
    // The progress window comes once the dialog was answered, never over it.
    EXPECT_EQ(dialogs_->events[0], "dialog " + std::to_string(preview->PageCount()));
    EXPECT_EQ(dialogs_->events[1], "progress");
    EXPECT_EQ(dialogs_->events.size(), 2u) << dialogs_->events.back();
    EXPECT_EQ(PdfPages(path), preview->PageCount());
    const std::string text = PdfText(path);
    EXPECT_NE(text.find("999 "), std::string::npos) << "the last row";
    EXPECT_NE(text.find("Total"), std::string::npos);
    EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("impresso.pdf")});
}

TEST_F(PreviewTest, ACancelledPrintIsToldAndLeavesTheFolderAsItWas) {
    auto preview = Open(1000);
    const QString path = out_.filePath(QStringLiteral("impresso.pdf"));
    {
        QFile older(path);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("anterior");
    }
    dialogs_->printTo = path.toStdString();
    dialogs_->cancelAfter = 1;
    EXPECT_FALSE(preview->Print());
    ASSERT_EQ(dialogs_->events.size(), 3u);
    EXPECT_EQ(dialogs_->events[1], "progress");
    EXPECT_EQ(dialogs_->events[2],
              "message A impressão do relatório \"Teste\" foi cancelada: o "
              "arquivo " +
                  path.toStdString() + " não foi gravado.");
    EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("impresso.pdf")});
    EXPECT_EQ(ReadFile(path), "anterior");
}

TEST_F(PreviewTest, ADialogClosedPrintsNothingAndShowsNoProgress) {
    auto preview = Open(120);
    EXPECT_FALSE(preview->Print());
    EXPECT_EQ(dialogs_->events, std::vector<std::string>{"dialog 3"});
}

}  // namespace
