// Leaving a control runs its exit event before the next control gets the focus, whatever moves
// it; a raising exit handler cancels the move; leaving the window runs no exit.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QTest>

#include "Support.h"
#include "host/app/QtDialogs.h"
#include "host/controls/ExtCtrls.h"
#include "host/controls/Focus.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/BtnPesquisa.h"
#include "host/lib/HostRoutines.h"
#include "host/runtime/Exceptions.h"

namespace ctltest {
namespace {

// The fixture logs the exits and enters of edt1 to edt4, so that a test can compare the order of
// events line by line. Each test starts with the focus on edt2 and an empty log, and decides
// through exitHook what edt2's exit handler does. FocusMove repeats its checks over several ways
// of moving the focus and LeavingTheWindow over several ways of leaving the form; the last tests
// walk Tab through nested panels. What an exit handler throws ends in dialogs->exceptions when the
// event loop dispatched the move, but reaches the caller when a test calls SetFocus directly.
const char* kFocusForm = R"(
TForm frmFocus {
  FormStyle = fsMDIChild
  ClientWidth = 400 ClientHeight = 260
  Visible = true
  TEdit edt1 { Left = 8 Top = 8 TabOrder = 0 }
  TEdit edt2 { Left = 8 Top = 40 TabOrder = 1 }
  TBtnPesquisa btnPesq { Left = 132 Top = 40 Associate = edt2 }
  TEdit edt3 { Left = 8 Top = 72 TabOrder = 2 }
  TEdit edt4 { Left = 8 Top = 104 TabOrder = 3 }
  TEdit edtOff { Left = 8 Top = 136 TabOrder = 4 Enabled = false }
  TButton btnGo { Left = 8 Top = 200 TabOrder = 8 Caption = "Ir" }
  TEdit edtHidden { Left = 8 Top = 168 TabOrder = 5 Visible = false }
  TPanel panOff {
    Left = 200 Top = 8 Width = 150 Height = 40 TabOrder = 6 Enabled = false
    TEdit edtInOff { Left = 4 Top = 4 }
  }
  TPanel panHidden {
    Left = 200 Top = 60 Width = 150 Height = 40 TabOrder = 7 Visible = false
    TEdit edtInHidden { Left = 4 Top = 4 }
  }
}
)";

// edtOther logs nothing by itself, so a test that cares about its exit has to hook it.
const char* kOtherForm = R"(
TForm frmOther {
  FormStyle = fsMDIChild
  Left = 420 Top = 0 ClientWidth = 200 ClientHeight = 100
  Visible = true
  TEdit edtOther { Left = 8 Top = 8 }
}
)";

// Runs f as a handler that the event loop dispatches, so what it raises goes where such a
// handler's exception goes.
void FromEventLoop(std::function<void()> f) {
    // Queued, so that f is called from processEvents below and not from here; called directly, its
    // exception would climb into the test. processEvents runs it before this function returns, so
    // what f captured by reference is still alive.
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    QCoreApplication::processEvents();
}

class FocusTest : public HostFixture {
  public:
    void SetUp() override {
        HostFixture::SetUp();
        form = Open(kFocusForm);
        ASSERT_NE(form, nullptr);
        for (const char* name : {"edt1", "edt2", "edt3", "edt4"}) {
            auto* e = Find<host::TEdit>(form, name);
            ASSERT_NE(e, nullptr);
            edits[name] = e;
            e->OnExit = [this, e](host::TObject*) {
                // Logged before the hook runs, so the line tells where the focus was when the exit
                // began, whatever the hook does to it afterwards.
                Log("exit " + e->Name() + " with the focus on " + FocusName());
                // The hook is looked up at each exit, so a test can set, replace or clear it after
                // SetUp. Limiting it to edt2 keeps a hook that moves the focus from running again
                // when another edit is left.
                if (exitHook && e->Name() == "edt2") exitHook();
            };
            e->OnEnter = [e](host::TObject*) { Log("enter " + e->Name()); };
        }
        edits["edt2"]->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return FocusName() == "edt2"; }));
        // Giving edt2 the focus has logged events of its own; the tests compare the whole log, so
        // it must start empty.
        EventLog().clear();
    }
    // Pass one of the four names stored by SetUp: operator[] would add another name with a null
    // pointer and return that.
    host::TEdit* E(const std::string& name) { return edits[name]; }

    TTestForm* form = nullptr;
    std::map<std::string, host::TEdit*> edits;
    std::function<void()> exitHook;  // edt2's exit handler runs it after logging
};

// One way of moving the focus away from edt2. The target is the edit reached when nothing cancels
// the move. As run is a plain function pointer, its lambdas cannot capture and get the fixture as
// an argument.
struct Move {
    const char* name;
    const char* target;
    void (*run)(FocusTest& t);
};
void PrintTo(const Move& c, std::ostream* os) {
    *os << c.name;
}

class FocusMove : public FocusTest, public ::testing::WithParamInterface<Move> {
  public:
    void Run() { GetParam().run(*this); }
    host::TEdit* Target() { return E(GetParam().target); }
};

// From edt2 (TabOrder 1), Tab and both Enter keys lead to edt3 (2) and Shift+Tab to edt1 (0).
// SetFocus goes through FromEventLoop so that an exception from the exit handler reaches the
// application, as it does for keys and clicks; otherwise the shared tests would receive it
// themselves.
const Move kMoves[] = {
    {"Tab", "edt3", [](FocusTest&) { Press(Qt::Key_Tab); }},
    {"ShiftTab", "edt1", [](FocusTest&) { Press(Qt::Key_Backtab, Qt::ShiftModifier); }},
    {"Enter", "edt3", [](FocusTest&) { Press(Qt::Key_Return); }},
    {"KeypadEnter", "edt3", [](FocusTest&) { Press(Qt::Key_Enter, Qt::KeypadModifier); }},
    {"Click", "edt4", [](FocusTest& t) { Click(t.E("edt4")); }},
    {"SetFocus", "edt3", [](FocusTest& t) { FromEventLoop([&t] { t.E("edt3")->SetFocus(); }); }},
};

TEST_P(FocusMove, ExitRunsBeforeTheNextControlGetsTheFocus) {
    Run();
    std::string target = GetParam().target;
    // The whole log is compared, so a second exit or an enter of some other edit on the way would
    // fail as well.
    EXPECT_EQ(EventLog(),
              (std::vector<std::string>{"exit edt2 with the focus on edt2", "enter " + target}));
    EXPECT_EQ(FocusName(), target);
    EXPECT_TRUE(Target()->Focused());
    EXPECT_TRUE(dialogs->exceptions.empty());
}

TEST_P(FocusMove, RaisingExitCancelsTheMoveAndTheApplicationShowsTheException) {
    exitHook = [] { throw host::Exception("Companhia inválida."); };
    Run();
    // There is no enter line, because edt2 kept the focus and so is not entered again.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"exit edt2 with the focus on edt2"}));
    EXPECT_EQ(FocusName(), "edt2");
    EXPECT_EQ(dialogs->exceptions, (std::vector<std::string>{"Companhia inválida."}));
    // The next key still reaches the control that kept the focus.
    TypeText("z");
    EXPECT_EQ(E("edt2")->Text(), "z");
}

TEST_P(FocusMove, SilentExitCancelsTheMoveAfterItsOwnMessage) {
    // The handler asks for the focus on the control being left, which must not start another exit.
    // MensErro then shows its message and the move is cancelled with nothing in
    // dialogs->exceptions, so the user sees one message and not two.
    exitHook = [this] {
        E("edt2")->SetFocus();
        host::MensErro("Filial deve ser informada.", true);
    };
    Run();
    EXPECT_EQ(FocusName(), "edt2");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].text, "Filial deve ser informada.");
    EXPECT_EQ(dialogs->messages[0].type, host::TMsgDlgType::mtError);
    EXPECT_TRUE(dialogs->exceptions.empty());
}

TEST_P(FocusMove, MoveMadeByTheExitHandlerStands) {
    for (bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "the handler raises after its move" : "the handler returns");
        // The first pass leaves the focus on another edit, so it is brought back to edt2 here.
        // Whatever that logs is cleared before the move under test.
        E("edt2")->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return FocusName() == "edt2"; }));
        EventLog().clear();
        dialogs->exceptions.clear();
        // The handler sends the focus where the move itself was not going.
        std::string moved = std::string(GetParam().target) == "edt4" ? "edt1" : "edt4";
        exitHook = [this, raise, moved] {
            // This move starts while edt2's exit is still running. It must not run that exit
            // again, or the handler would call itself; the log below therefore holds a single exit
            // line.
            E(moved)->SetFocus();
            if (raise) throw host::Exception("volte");
        };
        Run();
        EXPECT_EQ(FocusName(), moved);
        // The same log is expected in both passes: the enter comes from the handler's own move,
        // and an exception thrown afterwards does not undo it.
        EXPECT_EQ(EventLog(),
                  (std::vector<std::string>{"exit edt2 with the focus on edt2", "enter " + moved}));
        EXPECT_EQ(dialogs->exceptions.size(), raise ? 1u : 0u);
        // Without this, the SetFocus at the top of the next pass could run the old hook and be
        // diverted.
        exitHook = nullptr;
    }
}

TEST_P(FocusMove, ExitThatShowsARealMessageBoxKeepsTheFocusWithoutAnotherExitOrEnter) {
    // A real message box takes the activation from the form and gives it back. Neither change may
    // look like leaving or entering edt2.
    auto previous = host::SetDialogService(std::make_shared<host::QtDialogService>());
    exitHook = [this] {
        E("edt2")->SetFocus();
        // Arranged before the box opens, since MensErro does not return while the modal box is up.
        CloseNextModal();
        host::MensErro("Companhia não cadastrada.", true);
    };
    Run();
    host::SetDialogService(previous);
    EXPECT_TRUE(WaitFor([] { return FocusName() == "edt2"; }));
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"exit edt2 with the focus on edt2"}));
}

INSTANTIATE_TEST_SUITE_P(Moves, FocusMove, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<Move>& i) { return i.param.name; });

TEST_F(FocusTest, ClickOnAButtonWhoseMoveIsCancelledDoesNotPressIt) {
    auto* button = Find<host::TButton>(form, "btnGo");
    int clicks = 0;
    button->OnClick = [&](host::TObject*) { ++clicks; };
    exitHook = [] { throw host::Exception("Data final deve ser informada."); };
    // The exit handler throws while the click is moving the focus, so the button gets neither the
    // focus nor its OnClick. The same click with the hook cleared does both, which shows that the
    // hook alone held it back.
    Click(button);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(FocusName(), "edt2");
    exitHook = nullptr;
    Click(button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(FocusName(), "btnGo");
}

TEST_F(FocusTest, SetFocusFromCodeRaisesTheExitHandlersExceptionToTheCaller) {
    exitHook = [] { throw host::Exception("Delivery inválido."); };
    try {
        // Called directly and not through FromEventLoop, so the exception comes out of SetFocus
        // into this try block and the application shows nothing.
        E("edt3")->SetFocus();
        ADD_FAILURE() << "SetFocus returned";
    } catch (const host::Exception& e) {
        EXPECT_EQ(e.Message(), "Delivery inválido.");
    }
    EXPECT_EQ(FocusName(), "edt2");
    EXPECT_TRUE(dialogs->exceptions.empty());
}

// Exit handlers rely on this: one that sets the focus back on its own control, as in the silent
// exit test, would otherwise set off its own exit again.
TEST_F(FocusTest, SetFocusOnTheFocusedControlRunsNoExit) {
    E("edt2")->SetFocus();
    EXPECT_TRUE(EventLog().empty());
    EXPECT_EQ(FocusName(), "edt2");
}

class UnfocusableTarget : public FocusTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnfocusableTarget, SetFocusDoesNothingAndRaisesNothing) {
    auto* target = Find<host::TWinControl>(form, GetParam());
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->CanFocus());
    EXPECT_NO_THROW(target->SetFocus());
    EXPECT_TRUE(EventLog().empty());
    EXPECT_EQ(FocusName(), "edt2");
}

TEST_P(UnfocusableTarget, DoesNotHideTheErrorOfTheHandlerThatTriedIt) {
    auto* target = Find<host::TWinControl>(form, GetParam());
    // The SetFocus must return quietly. If it threw, its exception would take the place of the one
    // below and the user would read the wrong message.
    exitHook = [target] {
        target->SetFocus();
        throw host::Exception("Data inicial deve ser informada.");
    };
    Press(Qt::Key_Tab);
    EXPECT_EQ(dialogs->exceptions, (std::vector<std::string>{"Data inicial deve ser informada."}));
    EXPECT_EQ(FocusName(), "edt2");
}

// A control can be ruled out by its own state or by its parent's: edtInOff is not disabled itself
// but sits in the disabled panOff, and edtInHidden sits in the hidden panHidden.
INSTANTIATE_TEST_SUITE_P(Controls, UnfocusableTarget,
                         ::testing::Values("edtOff", "edtHidden", "edtInOff", "edtInHidden",
                                           "panOff"));

TEST_F(FocusTest, ClickOnALookupButtonRunsNoExitAndLeavesTheFocus) {
    auto* button = Find<host::TBtnPesquisa>(form, "btnPesq");
    int clicks = 0;
    button->OnBeforePesq = [&](host::TObject*, bool& cancel) {
        ++clicks;
        Log("lookup with the focus on " + FocusName());
        cancel = true;
    };
    // The focus starts on edt1 and not on edt2, the button's Associate, so that a click which
    // pulled the focus to the associated edit would be noticed.
    E("edt1")->SetFocus();
    EventLog().clear();
    Click(button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"lookup with the focus on edt1"}));
    EXPECT_EQ(FocusName(), "edt1");
    EXPECT_TRUE(E("edt1")->Focused());
}

TEST_F(FocusTest, ClickOnTheFocusedControlRunsNoExit) {
    Click(E("edt2"));
    EXPECT_TRUE(EventLog().empty());
    EXPECT_EQ(FocusName(), "edt2");
}

TEST_F(FocusTest, ClickOnAPlaceThatTakesNoFocusRunsNoExit) {
    // The point lies within the 400 by 260 client area, to the right of the panels, which end at
    // 350, and far from the column of edits.
    Click(form->Widget(), QPoint(390, 250));
    EXPECT_TRUE(EventLog().empty()) << ::testing::PrintToString(EventLog());
    EXPECT_EQ(FocusName(), "edt2");
}

// One way of leaving the form. Each gets the second form too, though some have no use for it.
struct Leave {
    const char* name;
    void (*run)(FocusTest& t, TTestForm* other);
};
void PrintTo(const Leave& c, std::ostream* os) {
    *os << c.name;
}

class LeavingTheWindow : public FocusTest, public ::testing::WithParamInterface<Leave> {};

TEST_P(LeavingTheWindow, RunsNoExit) {
    TTestForm* other = Open(kOtherForm);
    ASSERT_NE(other, nullptr);
    // Opening frmOther can take the focus, so each way starts again from edt2 in the active form,
    // with the log cleared after that.
    form->BringToFront();
    ASSERT_TRUE(WaitFor([&] { return FocusName() == "edt2"; }));
    EventLog().clear();
    GetParam().run(*this, other);
    // Lines that begin with "exit" are refused, while an enter on the way back is let through.
    // rfind with position 0 matches at the start of the line and nowhere else.
    for (const std::string& line : EventLog())
        EXPECT_EQ(line.rfind("exit", 0), std::string::npos) << line;
    EXPECT_TRUE(dialogs->exceptions.empty());
}

// The real dialogs, so that a window does open over the form.
void WithQtDialogs(const std::function<void()>& f) {
    // SetDialogService returns the service it replaces, which is put back once f is done.
    auto previous = host::SetDialogService(std::make_shared<host::QtDialogService>());
    f();
    host::SetDialogService(previous);
}

// The ways that open a window over the form also wait for the focus to come back to edt2 once it
// closes.
const Leave kLeaves[] = {
    {"OtherFormBroughtForward",
     [](FocusTest&, TTestForm* other) {
         other->BringToFront();
         ASSERT_TRUE(WaitFor([&] { return other->Active(); }));
     }},
    {"ClickIntoOtherForm",
     [](FocusTest&, TTestForm* other) {
         Click(Find<host::TEdit>(other, "edtOther"));
         EXPECT_EQ(FocusName(), "edtOther");
     }},
    {"MessageBox",
     [](FocusTest&, TTestForm*) {
         // Has to come first, because MessageDlg returns only after its box has been closed.
         CloseNextModal();
         WithQtDialogs(
             [] { host::MessageDlg("Aviso", host::TMsgDlgType::mtWarning, {host::mbOK}, 0); });
         EXPECT_TRUE(WaitFor([] { return FocusName() == "edt2"; }));
     }},
    {"LookupList",
     [](FocusTest&, TTestForm*) {
         CloseNextModal();
         WithQtDialogs([] { host::Dialogs().Lookup({"Companhia", {"Sigla"}, {{"AB"}}}); });
         EXPECT_TRUE(WaitFor([] { return FocusName() == "edt2"; }));
     }},
    {"PlainModalDialog",
     [](FocusTest&, TTestForm*) {
         // Remembered before the dialog opens, as the active window may be another one, or none,
         // after exec returns.
         QWidget* over = QApplication::activeWindow();
         QDialog d(over);
         CloseNextModal();
         d.exec();
         // As a window manager does; without one nothing activates the window again, and on a
         // busy machine the closed dialog may still count as active for a moment.
         ASSERT_NE(over, nullptr);
         if (QApplication::activeWindow() != over) over->activateWindow();
         EXPECT_TRUE(WaitFor([] { return FocusName() == "edt2"; }));
     }},
    {"Minimized",
     [](FocusTest& t, TTestForm*) {
         t.form->SetWindowState(host::TWindowState::wsMinimized);
         // Lets the events of the state change arrive before the log is checked.
         QCoreApplication::processEvents();
     }},
};

INSTANTIATE_TEST_SUITE_P(Ways, LeavingTheWindow, ::testing::ValuesIn(kLeaves),
                         [](const ::testing::TestParamInfo<Leave>& i) { return i.param.name; });

TEST_F(FocusTest, ReturningToTheFormRunsNoExitOfTheOtherForm) {
    TTestForm* other = Open(kOtherForm);
    auto* edtOther = Find<host::TEdit>(other, "edtOther");
    edtOther->OnExit = [](host::TObject*) { Log("exit edtOther"); };
    edtOther->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return FocusName() == "edtOther"; }));
    EventLog().clear();
    // edt2 was still the control in use on frmFocus, and edtOther remains so on frmOther. The
    // click changes the window, not the control within either form, so neither exit runs.
    Click(E("edt2"));
    EXPECT_EQ(FocusName(), "edt2");
    for (const std::string& line : EventLog())
        EXPECT_EQ(line.rfind("exit", 0), std::string::npos) << line;
}

// --- Tab order ---------------------------------------------------------------------------------

const char* kTabForm = R"(
TForm frmTab {
  FormStyle = fsMDIChild
  ClientWidth = 400 ClientHeight = 300
  Visible = true
  TPanel panB {
    Left = 8 Top = 40 Width = 180 Height = 80 TabOrder = 1
    TEdit edtB2 { Left = 4 Top = 30 TabOrder = 1 }
    TEdit edtB1 { Left = 4 Top = 4 TabOrder = 0 }
  }
  TEdit edtA { Left = 8 Top = 8 TabOrder = 0 }
  TPanel panOff {
    Left = 200 Top = 8 Width = 180 Height = 40 TabOrder = 2 Enabled = false
    TEdit edtInOff { Left = 4 Top = 4 }
  }
  TEdit edtHidden { Left = 8 Top = 130 TabOrder = 3 Visible = false }
  TEdit edtNoStop { Left = 8 Top = 160 TabOrder = 4 TabStop = false }
  TEdit edtOff { Left = 8 Top = 190 TabOrder = 5 Enabled = false }
  TPanel panC {
    Left = 200 Top = 60 Width = 180 Height = 120 TabOrder = 6
    TPanel panC1 {
      Left = 2 Top = 2 Width = 170 Height = 60 TabOrder = 1
      TDateEditPlus depC1 { Left = 4 Top = 4 }
    }
    TEdit edtC0 { Left = 4 Top = 70 TabOrder = 0 }
  }
  TButton btnGo { Left = 8 Top = 220 TabOrder = 7 Caption = "Ir" }
}
)";

TEST_F(FocusTest, TabFollowsTabOrderWithinParentsDepthFirstSkippingWhatCannotTakeTheFocus) {
    TTestForm* tab = Open(kTabForm);
    ASSERT_NE(tab, nullptr);
    Find<host::TEdit>(tab, "edtA")->SetFocus();
    ASSERT_TRUE(WaitFor([] { return FocusName() == "edtA"; }));
    // A panel is no stop itself but leads to its children. After edtA comes panB (1), with edtB1
    // before edtB2 by TabOrder and not by their place in the text. panOff, edtHidden, edtNoStop
    // and edtOff are passed over. In panC, edtC0 (0) precedes panC1 (1), which holds depC1. From
    // btnGo (7) Tab wraps round to edtA.
    const std::vector<std::string> forward = {"edtB1", "edtB2", "edtC0", "depC1", "btnGo", "edtA"};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < forward.size(); ++i) {
        Press(Qt::Key_Tab);
        seen.push_back(FocusName());
    }
    EXPECT_EQ(seen, forward);
    seen.clear();
    // The forward walk ended on edtA, so the first Shift+Tab wraps to btnGo and the rest is the
    // same path reversed.
    const std::vector<std::string> backward = {"btnGo", "depC1", "edtC0", "edtB2", "edtB1", "edtA"};
    for (std::size_t i = 0; i < backward.size(); ++i) {
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        seen.push_back(FocusName());
    }
    EXPECT_EQ(seen, backward);
}

TEST_F(FocusTest, TabFromAControlOutOfTheTabOrderGoesOnFromItsPlace) {
    TTestForm* tab = Open(kTabForm);
    // TabStop = false takes the edit out of the Tab walk, but a click can still give it the focus.
    Click(Find<host::TEdit>(tab, "edtNoStop"));
    ASSERT_EQ(FocusName(), "edtNoStop");
    Press(Qt::Key_Tab);
    // edtNoStop has TabOrder 4. The search goes on from there: edtOff (5) is disabled, and panC
    // (6) leads to its first child, edtC0. Starting over from the beginning would give edtA
    // instead.
    EXPECT_EQ(FocusName(), "edtC0");
}

}  // namespace
}  // namespace ctltest
