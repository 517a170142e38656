// What the host's window shows around the screens: the focus drawn on buttons and lists, the
// status bar's "Pronto", the busy veil out of the way of a message box, a preview within the
// main window and a fixed-size screen that keeps its size after a maximized window closes.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/QtDialogs.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/ShowAvi.h"
#include "host/report/ReportPreview.h"

namespace ctltest {
namespace {

const char* kButtons = R"(
TForm frmBotoes {
  FormStyle = fsMDIChild BorderStyle = bsSingle Left = 10 Top = 10
  ClientWidth = 300 ClientHeight = 120
  Visible = true
  TComboBox cbbLista { Left = 8 Top = 8 Width = 200 TabOrder = 0 }
  TEdit edtCampo { Left = 8 Top = 40 TabOrder = 1 }
  TButton btnUm { Left = 8 Top = 80 Caption = "Visualizar" TabOrder = 2 }
}
)";

class DeskTest : public HostFixture {};

// The control as drawn now, without what is around it.
QImage Look(QWidget* w) {
    w->repaint();
    return w->grab().toImage();
}

TEST_F(DeskTest, ButtonsAndListsShowTheFocusWhereverItCameFrom) {
    TTestForm* form = Open(kButtons);
    ASSERT_NE(form, nullptr);
    auto* edit = Find<host::TEdit>(form, "edtCampo");
    for (const char* name : {"btnUm", "cbbLista"}) {
        auto* c = Find<host::TWinControl>(form, name);
        edit->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return edit->Focused(); }));
        const QImage without = Look(c->Widget());
        c->SetFocus();  // as code or a click gives it, not Qt's own Tab chain
        ASSERT_TRUE(WaitFor([&] { return c->Focused(); }));
        EXPECT_NE(Look(c->Widget()), without) << name << " looks the same with the focus";
    }
}

QString StatusShown(host::MainWindow& w) {
    if (!w.statusBar()->currentMessage().isEmpty()) return w.statusBar()->currentMessage();
    for (QLabel* l : w.statusBar()->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) return l->text();
    return {};
}

TEST_F(DeskTest, TheStatusBarSaysProntoAgainAfterAStatusTip) {
    EXPECT_EQ(StatusShown(*main), QStringLiteral("Pronto"));
    QStatusTipEvent tip(QStringLiteral("Abre o espelho"));
    QApplication::sendEvent(main.get(), &tip);
    EXPECT_EQ(StatusShown(*main), QStringLiteral("Abre o espelho"));
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(main.get(), &none);
    EXPECT_EQ(StatusShown(*main), QStringLiteral("Pronto"));
    Open(kButtons);
    QTest::qWait(20);
    EXPECT_EQ(StatusShown(*main), QStringLiteral("Pronto"));
}

// --open: the screen opens as from its menu entry, once the window runs.
TEST_F(DeskTest, OpeningAtStartRunsTheMenuEntryOnce) {
    int opened = 0;
    main = std::make_unique<host::MainWindow>([&] { ++opened; });
    main->show();
    main->OpenScreenWhenShown();
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(WaitFor([&] { return opened == 1; }));
    QTest::qWait(20);
    EXPECT_EQ(opened, 1);
}

TEST_F(DeskTest, AMessageBoxShownWhileConnectingIsNotReadOverTheVeil) {
    TTestForm* form = Open(kButtons);
    ASSERT_NE(form, nullptr);
    host::ActiveShowAvi(form, host::TShowAvi::saConectando);
    ASSERT_TRUE(host::ShowAviShown());
    bool veilWhileShown = true;
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            veilWhileShown = host::ShowAviShown();
            box->close();
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    host::QtDialogService().ShowException("Não foi possível conectar ao servidor.");
    EXPECT_FALSE(veilWhileShown);
    EXPECT_TRUE(host::ShowAviShown());  // the animation still runs: it comes back
    host::DeactiveShowAvi();
    EXPECT_FALSE(host::ShowAviShown());
}

// Every message box, whatever its kind, carries the application's name.
TEST_F(DeskTest, MessageBoxesAreTitledWithTheApplicationsName) {
    std::vector<QString> titles;
    auto closeAndRecord = [&] {
        auto* timer = new QTimer(qApp);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [&titles, timer] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                titles.push_back(box->windowTitle());
                box->close();
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    };
    host::QtDialogService service;
    for (auto type : {host::TMsgDlgType::mtError, host::TMsgDlgType::mtWarning,
                      host::TMsgDlgType::mtInformation, host::TMsgDlgType::mtConfirmation}) {
        closeAndRecord();
        service.MessageDlg("Texto", type, {host::mbOK}, 0);
    }
    closeAndRecord();
    service.ShowException("Falhou.");
    EXPECT_EQ(titles, std::vector<QString>(5, QString::fromStdString(host::Application->Title)));
    EXPECT_EQ(host::Application->Title, "Entregas");
}

TEST_F(DeskTest, APreviewOpensWithinTheMainWindowAndAFixedScreenKeepsItsSize) {
    TTestForm* form = Open(kButtons);
    ASSERT_NE(form, nullptr);
    const QSize own = form->Window()->size();
    host::TStatement s;
    s.Title = "Teste";
    s.Columns = {{"Número", "N", "", 10, "", {}}};
    for (int i = 0; i < 200; ++i) s.AddCell(std::to_string(i));
    host::TReportPreview* preview =
        host::TReportPreview::Open(std::make_shared<host::TStatement>(s));
    QMdiArea* area = main->Area();
    auto* sub = qobject_cast<QMdiSubWindow*>(preview->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()))
        << "the preview goes beyond what the main window shows";
    sub->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return sub->isMaximized(); }));
    // Brought forward over the maximized preview, as from the Janelas menu, and back to it.
    form->BringToFront();
    EXPECT_TRUE(WaitFor([&] { return form->Active() && !form->Window()->isMaximized(); }));
    area->setActiveSubWindow(sub);
    sub->showMaximized();
    sub->close();
    ASSERT_TRUE(WaitFor([&] { return area->subWindowList().size() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !form->Window()->isMaximized(); }));
    EXPECT_TRUE(WaitFor([&] { return form->Window()->size() == own; }));
    EXPECT_EQ(form->WindowState(), host::TWindowState::wsNormal);
    // Asked for, a maximized state stands.
    form->SetWindowState(host::TWindowState::wsMaximized);
    QTest::qWait(20);
    EXPECT_EQ(form->WindowState(), host::TWindowState::wsMaximized);
    form->SetWindowState(host::TWindowState::wsNormal);
}

}  // namespace
}  // namespace ctltest
