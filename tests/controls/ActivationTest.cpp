// A form's activation event runs when it becomes the active child window: first shown, brought
// forward, restored; never for a modal window that closes over it, never twice.
#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTest>

#include "Support.h"
#include "host/app/QtDialogs.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/HostRoutines.h"

namespace ctltest {
namespace {

// Builds the form's text description. Client areas are 220 wide, so forms at left 0 and 240 leave
// each other uncovered and either can be clicked. The second edit, edtY, gives tests a target
// other than the first control.
std::string MdiForm(const std::string& name, int left, bool visible) {
    return "TForm " + name + " { FormStyle = fsMDIChild Left = " + std::to_string(left) +
           " Top = 10 ClientWidth = 220 ClientHeight = 120 Visible = " +
           (visible ? "true" : "false") +
           " OnCreate = FormCreate OnActivate = FormActivate"
           " TEdit edtX { Left = 8 Top = 8 } TEdit edtY { Left = 8 Top = 40 } }";
}

// The tests share one pattern: open forms, let pending events run with Settle, then compare the
// event log. Clearing the log just before an action leaves only what that action caused, and
// comparing the whole log catches a repeated activation as well as a missing one.
class ActivationTest : public HostFixture {
  protected:
    // Lets the window system's activation events run before the log is read.
    static void Settle() { QTest::qWait(20); }
};

TEST_F(ActivationTest, FirstShowActivatesOnceAfterTheCreationEvent) {
    TTestForm* a = Open(MdiForm("frmA", 0, true));
    ASSERT_NE(a, nullptr);
    Settle();
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"create frmA", "activate frmA"}));
    EXPECT_TRUE(a->Active());
}

TEST_F(ActivationTest, FormShownByItsCreationEventActivatesAfterIt) {
    // The form starts hidden, so this Show is its only cause of activation. The entry logged after
    // Show returns proves the order: activation has to wait until the creation event has finished,
    // not run inside Show.
    TTestForm::onCreate = [](TTestForm* f) {
        f->Show();
        Log("shown by create");
    };
    TTestForm* a = Open(MdiForm("frmA", 0, false));
    ASSERT_NE(a, nullptr);
    Settle();
    EXPECT_EQ(EventLog(),
              (std::vector<std::string>{"create frmA", "shown by create", "activate frmA"}));
}

// Creation alone must not activate a form that stays hidden; the event is due at the later Show.
TEST_F(ActivationTest, HiddenFormActivatesWhenShown) {
    TTestForm* a = Open(MdiForm("frmA", 0, false));
    ASSERT_NE(a, nullptr);
    Settle();
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"create frmA"}));
    a->Show();
    Settle();
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"create frmA", "activate frmA"}));
}

// One way of bringing a form to the front. A plain function pointer is enough because the lambdas
// below capture nothing.
struct Forward {
    const char* name;
    void (*run)(TTestForm* target);
};
// Googletest finds this by argument type and prints the name in failures; otherwise it would dump
// the bytes of the struct.
void PrintTo(const Forward& c, std::ostream* os) {
    *os << c.name;
}

class BringingForward : public ActivationTest, public ::testing::WithParamInterface<Forward> {};

// Opens two forms so that the second is active, then brings the first forward in the way given by
// the parameter.
TEST_P(BringingForward, ActivatesTheFormOnce) {
    TTestForm* a = Open(MdiForm("frmA", 0, true));
    TTestForm* b = Open(MdiForm("frmB", 240, true));
    ASSERT_TRUE(a && b);
    Settle();
    ASSERT_TRUE(b->Active());
    // Drops the entries for creating and first showing both forms.
    EventLog().clear();
    GetParam().run(a);
    Settle();
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"activate frmA"}));
    EXPECT_TRUE(a->Active());
    EXPECT_FALSE(b->Active());
    // Once more, while it is already in front: nothing.
    GetParam().run(a);
    Settle();
    // The log was not cleared after the first run, so a still single entry shows that the repeat
    // added nothing.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"activate frmA"}));
    // And back to the other one.
    b->BringToFront();
    Settle();
    // Leaving frmA and coming back to frmB is a real change of active child, so frmB gets its
    // event again.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"activate frmA", "activate frmB"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BringingForward,
    ::testing::Values(
        Forward{"BringToFront", [](TTestForm* f) { f->BringToFront(); }},
        Forward{"ClickOnTheForm", [](TTestForm* f) { Click(f->Widget(), QPoint(200, 100)); }},
        Forward{"ClickIntoAnEdit", [](TTestForm* f) { Click(Find<host::TEdit>(f, "edtY")); }},
        Forward{"ClickOnTheTitle", [](TTestForm* f) { Click(f->Window(), QPoint(60, 8)); }},
        Forward{"MdiArea",
                [](TTestForm* f) {
                    // An MDI child's Window() is expected to be its Qt subwindow. A failed ASSERT
                    // here leaves only the lambda, and the test goes on to its own checks.
                    auto* sub = qobject_cast<QMdiSubWindow*>(f->Window());
                    ASSERT_NE(sub, nullptr);
                    // Goes straight to Qt's MDI area without calling the host form, so the host
                    // has to notice the change by itself.
                    sub->mdiArea()->setActiveSubWindow(sub);
                }}),
    [](const ::testing::TestParamInfo<Forward>& i) { return i.param.name; });

// Runs with and without a second child, because minimizing leaves another form to take over in one
// case and none in the other.
TEST_F(ActivationTest, RestoringAMinimizedFormActivatesIt) {
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "the only child" : "beside another child");
        TTestForm* a = Open(MdiForm("frmA", 0, true));
        TTestForm* b = alone ? nullptr : Open(MdiForm("frmB", 240, true));
        // When frmB exists it was opened last and is in front, so frmA has to be made active
        // before it is minimized.
        a->BringToFront();
        Settle();
        EventLog().clear();
        a->SetWindowState(host::TWindowState::wsMinimized);
        Settle();
        // Only frmA is ruled out here; an entry for frmB is allowed, as it may become active in
        // its place.
        for (const std::string& line : EventLog()) EXPECT_NE(line, "activate frmA");
        EventLog().clear();
        a->SetWindowState(host::TWindowState::wsNormal);
        Settle();
        EXPECT_EQ(EventLog(), (std::vector<std::string>{"activate frmA"}));
        EXPECT_TRUE(a->Active());
        // Both forms go before the next round, which opens frmA again under the same name.
        if (b) Free(b);
        Free(a);
    }
}

// One way of running a modal window; run returns only after that window has closed.
struct Modal {
    const char* name;
    void (*run)();
};
void PrintTo(const Modal& c, std::ostream* os) {
    *os << c.name;
}

class ModalOverTheForm : public ActivationTest, public ::testing::WithParamInterface<Modal> {};

// Focus is put in edtY, not in the form's first edit, so the last check can tell focus that was
// given back from focus that was set anew.
TEST_P(ModalOverTheForm, ClosingItDoesNotActivateTheFormAgain) {
    TTestForm* a = Open(MdiForm("frmA", 0, true));
    ASSERT_NE(a, nullptr);
    Find<host::TEdit>(a, "edtY")->SetFocus();
    Settle();
    EventLog().clear();
    // Installs the service that shows real Qt dialogs and keeps the one it replaces, which is put
    // back after the run.
    auto previous = host::SetDialogService(std::make_shared<host::QtDialogService>());
    // Has to be arranged before run, which blocks in the dialog's own event loop until something
    // closes it.
    CloseNextModal();
    GetParam().run();
    host::SetDialogService(previous);
    Settle();
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(EventLog().empty()) << EventLog().front();
    EXPECT_TRUE(a->Active());
    // Focus may return a little after the dialog has closed, so this waits for it instead of
    // checking once.
    EXPECT_TRUE(WaitFor([] { return FocusName() == "edtY"; }));
}

// The first four kinds go through the host's dialog routines. PlainDialog runs a QDialog directly,
// so the rule must also hold for modal windows the host did not open.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ModalOverTheForm,
    ::testing::Values(
        Modal{"MessageBox",
              [] {
                  host::MessageDlg("Não há dados.", host::TMsgDlgType::mtConfirmation, {host::mbOK},
                                   0);
              }},
        Modal{"ErrorBox", [] { host::MensErro("Filial inválida.", false); }},
        Modal{"LookupList",
              [] {
                  host::Dialogs().Lookup({"Filial", {"Código", "Nome"}, {{"0001", "Matriz"}}});
              }},
        Modal{"ExceptionBox", [] { host::Dialogs().ShowException("Conexão recusada."); }},
        Modal{"PlainDialog",
              [] {
                  // Remembered before the dialog opens, since it is both the dialog's parent and
                  // the window to activate again afterwards.
                  QWidget* over = QApplication::activeWindow();
                  QDialog d(over);
                  d.exec();
                  // As a window manager does; without one nothing activates the window again,
                  // and on a busy machine the closed dialog may still count as active a moment.
                  if (over && QApplication::activeWindow() != over) over->activateWindow();
              }}),
    [](const ::testing::TestParamInfo<Modal>& i) { return i.param.name; });

TEST_F(ActivationTest, ComingBackFromAnotherWindowDoesNotActivateTheFormAgain) {
    TTestForm* a = Open(MdiForm("frmA", 0, true));
    ASSERT_NE(a, nullptr);
    Settle();
    EventLog().clear();
    QWidget other;
    other.setWindowTitle("outra janela");
    other.resize(100, 60);
    other.show();
    other.activateWindow();
    // Waits until the other window is really active; otherwise the main window might never lose
    // the activation and the test would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    // Under a desktop's window manager the area also announces that no child, then the same
    // child, is active, as the main window loses and regains the activation.
    auto* sub = qobject_cast<QMdiSubWindow*>(a->Window());
    // The signals are emitted by hand, so the sequence is the same on every platform. Hearing of
    // the same child again after a null must not count as a new activation.
    emit main->Area()->subWindowActivated(nullptr);
    emit main->Area()->subWindowActivated(sub);
    Settle();
    EXPECT_TRUE(EventLog().empty()) << EventLog().front();
    EXPECT_TRUE(a->Active());
}

TEST_F(ActivationTest, ActivationHandlerThatOpensAMessageBoxRunsOnce) {
    // A handler that tells the user something at activation must not set itself off again.
    int runs = 0;
    // The message box takes the activation and gives it back while this handler is still running,
    // which is when a second call could start.
    TTestForm::onActivate = [&](TTestForm*) {
        ++runs;
        auto previous = host::SetDialogService(std::make_shared<host::QtDialogService>());
        CloseNextModal();
        host::MessageDlg("Bem-vindo", host::TMsgDlgType::mtInformation, {host::mbOK}, 0);
        host::SetDialogService(previous);
    };
    TTestForm* a = Open(MdiForm("frmA", 0, true));
    ASSERT_NE(a, nullptr);
    Settle();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace ctltest
