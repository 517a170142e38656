// No exception crosses the event loop: a handler's exception goes to the application's
// handling, which swallows the silent one and shows any other; the application goes on.
#include <QCoreApplication>
#include <QTimer>
#include <stdexcept>

#include "Support.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/BtnPesquisa.h"
#include "host/lib/HostRoutines.h"
#include "host/runtime/Exceptions.h"

namespace ctltest {
namespace {

// Each test opens one small form, makes an event handler throw, and reads what was recorded in
// dialogs->exceptions and dialogs->messages. RaisedFromAClick varies what is thrown from a button
// click, while RaisedFromAnEvent throws one exception from varied events. Both arm the handler
// before setting the event off, and count its runs just before the throw to prove that it was
// reached. The last test raises the silent exception while text is being typed.
const char* kGuardForm = R"(
TForm frmGuard {
  FormStyle = fsMDIChild
  ClientWidth = 300 ClientHeight = 160
  Visible = true
  TEdit edtA { Left = 8 Top = 8 TabOrder = 0 }
  TBtnPesquisa btnPesq { Left = 132 Top = 8 Associate = edtA }
  TEdit edtB { Left = 8 Top = 40 TabOrder = 1 }
  TButton btnGo { Left = 8 Top = 80 TabOrder = 2 Caption = "Ir" }
}
)";

// The members are public because the lambdas in the Source table belong to no fixture: they get a
// GuardTest& and arm its controls from outside.
class GuardTest : public HostFixture {
  public:
    void SetUp() override {
        HostFixture::SetUp();
        form = Open(kGuardForm);
        ASSERT_NE(form, nullptr);
        edtA = Find<host::TEdit>(form, "edtA");
        edtB = Find<host::TEdit>(form, "edtB");
        btnGo = Find<host::TButton>(form, "btnGo");
        btnPesq = Find<host::TBtnPesquisa>(form, "btnPesq");
        edtA->SetFocus();
        // TypeText and Press name no control, so the cases that start with them depend on the
        // focus already being in edtA. Waiting here keeps a late focus change from mixing with the
        // event under test.
        ASSERT_TRUE(WaitFor([&] { return FocusName() == "edtA"; }));
    }
    TTestForm* form = nullptr;
    host::TEdit *edtA = nullptr, *edtB = nullptr;
    host::TButton* btnGo = nullptr;
    host::TBtnPesquisa* btnPesq = nullptr;
};

struct Raised {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A plain function pointer takes only lambdas without captures, so what a case throws is
    // written out inside its lambda.
    void (*raise)();
    std::vector<std::string> exceptionsShown;  // "*": any non-empty message
    std::vector<std::string> messagesShown;
};
void PrintTo(const Raised& c, std::ostream* os) {
    *os << c.name;
}

class RaisedFromAClick : public GuardTest, public ::testing::WithParamInterface<Raised> {};

TEST_P(RaisedFromAClick, IsHandledAndTheApplicationGoesOn) {
    const Raised& r = GetParam();
    int clicks = 0;
    btnGo->OnClick = [&](host::TObject*) {
        ++clicks;
        r.raise();
    };
    Click(btnGo);
    // Abort expects both lists empty, which would also hold if nothing had run, so the click must
    // first be shown to have reached the handler.
    ASSERT_EQ(clicks, 1);
    // A different count ends the test here, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(dialogs->exceptions.size(), r.exceptionsShown.size());
    for (std::size_t i = 0; i < r.exceptionsShown.size(); ++i) {
        // The int thrown by NotAnException carries no text to compare, so that case asks only that
        // something was shown.
        if (r.exceptionsShown[i] == "*")
            EXPECT_FALSE(dialogs->exceptions[i].empty());
        else
            EXPECT_EQ(dialogs->exceptions[i], r.exceptionsShown[i]);
    }
    std::vector<std::string> texts;
    for (const auto& m : dialogs->messages) texts.push_back(m.text);
    EXPECT_EQ(texts, r.messagesShown);
    // The next events are handled as ever.
    Click(btnGo);
    // The handler throws on this click too, so reaching 2 shows that the first exception left the
    // button and its handler working.
    EXPECT_EQ(clicks, 2);
    Click(edtB);
    TypeText("ok");
    EXPECT_EQ(edtB->Text(), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RaisedFromAClick,
    ::testing::Values(Raised{"HostException",
                             [] { throw host::Exception("Falha na consulta."); },
                             {"Falha na consulta."},
                             {}},
                      Raised{"DatabaseError",
                             [] { throw host::EDatabaseError("Tabela FILIAL não existe."); },
                             {"Tabela FILIAL não existe."},
                             {}},
                      Raised{"Abort", [] { host::Abort(); }, {}, {}},
                      Raised{"MensErro",
                             [] { host::MensErro("Filial deve ser informada.", true); },
                             {},
                             {"Filial deve ser informada."}},
                      Raised{"StdException",
                             [] { throw std::runtime_error("vetor fora do limite"); },
                             {"vetor fora do limite"},
                             {}},
                      Raised{"NotAnException", [] { throw 42; }, {"*"}, {}}),
    [](const ::testing::TestParamInfo<Raised>& i) { return i.param.name; });

struct Source {
    const char* name;
    // Arms the handler that the event will reach with raise, then sets the event off.
    void (*run)(GuardTest& t, std::function<void()> raise);
};
void PrintTo(const Source& c, std::ostream* os) {
    *os << c.name;
}

class RaisedFromAnEvent : public GuardTest, public ::testing::WithParamInterface<Source> {};

TEST_P(RaisedFromAnEvent, ReachesTheApplicationsHandlingOnce) {
    int runs = 0;
    GetParam().run(*this, [&] {
        ++runs;
        throw host::Exception("Erro no tratador.");
    });
    // Timer and QueuedCall are only queued when run returns, and fire once the event loop turns
    // during this wait. The counter goes up before the throw, so the wait ends even though the
    // handler never finishes.
    ASSERT_TRUE(WaitFor([&] { return runs > 0; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialogs->exceptions, (std::vector<std::string>{"Erro no tratador."}));
}

INSTANTIATE_TEST_SUITE_P(Sources, RaisedFromAnEvent,
                         ::testing::Values(Source{"Typing",
                                                  [](GuardTest& t, std::function<void()> raise) {
                                                      t.edtA->OnChange = [raise](host::TObject*) {
                                                          raise();
                                                      };
                                                      TypeText("a");
                                                  }},
                                           Source{"TabExit",
                                                  [](GuardTest& t, std::function<void()> raise) {
                                                      t.edtA->OnExit = [raise](host::TObject*) {
                                                          raise();
                                                      };
                                                      Press(Qt::Key_Tab);
                                                  }},
                                           Source{"Enter",
                                                  [](GuardTest& t, std::function<void()> raise) {
                                                      t.edtB->OnEnter = [raise](host::TObject*) {
                                                          raise();
                                                      };
                                                      // Tab goes from TabOrder 0 to TabOrder 1, which is
                                                      // edtB, so the exception is thrown while the focus
                                                      // is arriving there.
                                                      Press(Qt::Key_Tab);
                                                  }},
                                           Source{"LookupButtonClick",
                                                  [](GuardTest& t, std::function<void()> raise) {
                                                      t.btnPesq->OnBeforePesq =
                                                          [raise](host::TObject*, bool&) {
                                                              raise();
                                                          };
                                                      Click(t.btnPesq);
                                                  }},
                                           Source{"LookupKey",
                                                  [](GuardTest& t, std::function<void()> raise) {
                                                      t.btnPesq->OnBeforePesq =
                                                          [raise](host::TObject*, bool&) {
                                                              raise();
                                                          };
                                                      // The key is pressed with the focus in edtA, not on
                                                      // the button; Associate = edtA in the form ties the
                                                      // two together.
                                                      Press(Qt::Key_F4);
                                                  }},
                                           Source{"Timer",
                                                  [](GuardTest&, std::function<void()> raise) {
                                                      QTimer::singleShot(0, raise);
                                                  }},
                                           Source{"QueuedCall",
                                                  [](GuardTest&, std::function<void()> raise) {
                                                      // The queued connection matters: on the same thread
                                                      // a default one would call raise at once, inside
                                                      // run, and the exception would reach the test body
                                                      // instead of the event loop.
                                                      QMetaObject::invokeMethod(
                                                          qApp, raise, Qt::QueuedConnection);
                                                  }}),
                         [](const ::testing::TestParamInfo<Source>& i) { return i.param.name; });

TEST_F(GuardTest, SilentExceptionIsSwallowedWhereverItComesFrom) {
    edtA->OnChange = [](host::TObject*) { host::Abort(); };
    // Each letter changes the text and so raises again. All three must still arrive: a swallowed
    // exception neither undoes the change nor stops the typing.
    TypeText("abc");
    EXPECT_EQ(edtA->Text(), "abc");
    EXPECT_TRUE(dialogs->exceptions.empty());
    EXPECT_TRUE(dialogs->messages.empty());
}

}  // namespace
}  // namespace ctltest
