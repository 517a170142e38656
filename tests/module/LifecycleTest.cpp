// Opening and closing the delivery statement screen through the real module, as the host does:
// its loader calls IniProc with the host's main window up; a loopback listener counts the
// connection attempts, the trace tells the cursor and busy animation, a recording dialog
// service catches what is shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "Support.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/ModuleLoader.h"
#include "host/controls/Form.h"
#include "host/controls/StdCtrls.h"
#include "host/data/DBGeral.h"
#include "host/lib/ShowAvi.h"
#include "host/net/NetConnection.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"
#include "host/runtime/Trace.h"

using namespace moduletest;
using host::TWindowState;

namespace {

using Lines = std::vector<std::string>;

// Each test gets its own database, settings file, listeners and main window, but the loader and
// the module behind it live as long as the process. A screen left open by one test would therefore
// still be there for the next, so TearDown closes it and SetUp checks that none is open.
class ScreenLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        database_ = dir_.filePath("branches.db").toStdString();
        MakeBranchDatabase(QString::fromStdString(database_));
        settings_ = dir_.filePath("settings.ini");
        PointAt(std::to_string(first_.Port()));
        host::TSettings::SetFile(settings_.toStdString());
        // The settings are read each time the provider is called, so no path is captured here and
        // a later SetFile is followed.
        host::SetDatabaseUrlProvider([] { return host::TSettings::Text("database", "url"); });
        previous_ = host::SetDialogService(dialogs_);
        // The sink holds this fixture's address, which is why TearDown has to take it out before
        // the fixture dies.
        host::SetTraceSink([this](const std::string& line) {
            trace_.push_back(line);
            // The line is stored before the hook runs, so a hook that looks at trace_ finds it
            // there already.
            if (onTrace_) onTrace_(line);
        });
        window_ = std::make_unique<host::MainWindow>([] { Loader().Call(kModule, kEntry); });
        window_->show();
        // Activation reaches a window through the event loop, so show() alone does not settle it.
        ASSERT_TRUE(SpinUntil([&] { return window_->isActiveWindow(); }));
        ASSERT_EQ(OpenScreen(), nullptr);
        // The flag lives in the module and can be asked for only once the module is loaded. In the
        // first test of a process it may not be.
        if (Loader().Loaded(kModule)) {
            ASSERT_FALSE(ModuleStCriado());
        }
    }

    // The order matters. The hook goes first, because closing the screen writes trace lines that a
    // test's lambda would otherwise receive. The screen closes while its window still stands, and
    // the sink and the dialog service stay in place until the window is gone.
    void TearDown() override {
        onTrace_ = nullptr;
        CloseScreen();
        window_.reset();
        host::SetTraceSink(nullptr);
        host::SetDialogService(previous_);
    }

    // Rewrites the settings with the same database and another port. The port is text so that a
    // case can write one that is not a number, such as "abc".
    void PointAt(const std::string& port) { WriteSettings(settings_, {port, "", database_}); }
    // Calls the entry directly, so an exception comes out in the test itself. Through OpenFromMenu
    // the same failure ends up in the recorded dialogs instead.
    void Open() { Loader().Call(kModule, kEntry); }
    void OpenFromMenu() {
        auto* action = window_->findChild<QAction*>(QStringLiteral("actEspelhoDelivery"));
        ASSERT_NE(action, nullptr);
        action->trigger();
    }
    // Does nothing when no screen is open. Otherwise it spins the event loop until the number of
    // owned forms drops, because the form may outlive Close() for a while. A form pointer taken
    // earlier must not be used afterwards.
    void CloseScreen() {
        host::TForm* f = OpenScreen();
        if (!f) return;
        const int before = OwnedForms();
        f->Close();
        ASSERT_TRUE(SpinUntil([&] { return OwnedForms() < before; })) << "the closed screen stays";
    }

    // A component that is missing and one of another class both end in a recorded failure and a
    // null result.
    static host::TCustomEdit* Edit(host::TForm* f, const std::string& name) {
        auto* e = dynamic_cast<host::TCustomEdit*>(f->FindComponent(name));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    static host::TNetConnection* Net(host::TForm* f) {
        auto* n = dynamic_cast<host::TNetConnection*>(f->FindComponent("netEspDelivery"));
        EXPECT_NE(n, nullptr);
        return n;
    }

    // Shown in normal state, in front, with the default cursor and no animation left running.
    void ExpectAtRest(host::TForm* f) {
        EXPECT_TRUE(f->Visible());
        EXPECT_EQ(f->WindowState(), TWindowState::wsNormal);
        EXPECT_TRUE(f->Active());
        // Active() speaks for the form alone; this asks the MDI area which child is really in
        // front.
        EXPECT_EQ(static_cast<QWidget*>(window_->Area()->activeSubWindow()), f->Window());
        EXPECT_EQ(host::Screen->Cursor(), host::crDefault);
        // Qt keeps override cursors on a stack, and null means that none is left on it. The host's
        // own cursor value, checked above, could not show a leftover.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(host::ShowAviRunning());
    }

    // The trace line that a connection attempt to this listener is expected to leave, used to
    // build the expected sequences.
    std::string Connect(const LineServer& s) const {
        return "connect 127.0.0.1:" + std::to_string(s.Port());
    }

    // Declared first and so destroyed last: the folder with the settings and the database outlasts
    // the other members.
    QTemporaryDir dir_;
    QString settings_;
    std::string database_;
    // Two ports let a test tell an opening that read the current settings from one that reused the
    // earlier port.
    LineServer first_, second_;  // they never answer
    std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
    std::shared_ptr<host::IDialogService> previous_;
    Lines trace_;
    std::function<void(const std::string&)> onTrace_;
    std::unique_ptr<host::MainWindow> window_;
};

TEST_F(ScreenLifecycle, FirstOpeningCreatesOneScreenConnectedOnceToTheConfiguredServer) {
    // The application may own other forms already, so the tests compare counts before and after
    // instead of expecting a fixed number.
    const int forms = OwnedForms();
    Open();

    EXPECT_EQ(OwnedForms(), forms + 1);
    host::TForm* f = OpenScreen();
    ASSERT_NE(f, nullptr);
    // The cast to void* gives the address of the whole object, whichever base class the pointer is
    // typed as, so it can be compared with the module's untyped reference.
    EXPECT_EQ(ModuleScreenRef(), dynamic_cast<void*>(f));
    EXPECT_TRUE(ModuleStCriado());
    EXPECT_EQ(first_.Attempts(), 1);
    EXPECT_EQ(second_.Attempts(), 0);
    host::TNetConnection* net = Net(f);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->Host(), "127.0.0.1");
    EXPECT_EQ(net->Port(), first_.Port());
    EXPECT_TRUE(net->Connected());
    // The hourglass spans the whole opening, the animation only the connection attempt.
    EXPECT_EQ(LifecycleLines(trace_),
              (Lines{"cursor -11", "busy start", Connect(first_), "busy stop", "cursor 0"}));
    ExpectAtRest(f);
    // The creation handler ran: the activation filled in the user's branch.
    EXPECT_EQ(Edit(f, "medFilial")->Text(), "0001");
    EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(ScreenLifecycle, OpeningAfterCloseCreatesAFreshScreenThatConnectsWhereTheSettingsSayThen) {
    Open();
    host::TForm* f = OpenScreen();
    ASSERT_NE(f, nullptr);
    // Both fields are moved away from their opening values, so that the old instance coming back
    // would show as an empty branch and the number 1001.
    Edit(f, "medFilial")->SetText("");
    Edit(f, "edtNrDelivery")->SetText("1001");
    ASSERT_EQ(first_.Attempts(), 1);

    // Counted with the screen open: closing must give one less, and opening again the same number.
    const int forms = OwnedForms();
    CloseScreen();
    EXPECT_EQ(OwnedForms(), forms - 1);
    EXPECT_FALSE(ModuleStCriado());
    EXPECT_EQ(LifecycleLines(trace_).back(), "disconnect");
    // The listener learns of the disconnect through its own socket, possibly a little later, so
    // this is waited for and not checked at once.
    EXPECT_TRUE(SpinUntil([&] { return first_.OpenPeers() == 0; })) << "still connected";

    PointAt(std::to_string(second_.Port()));
    // Marks where the second opening begins, so that the lines of the first opening and of the
    // close stay out of the comparison.
    const std::size_t from = trace_.size();
    Open();

    EXPECT_EQ(OwnedForms(), forms);
    f = OpenScreen();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ModuleScreenRef(), dynamic_cast<void*>(f));
    EXPECT_TRUE(ModuleStCriado());
    // Attempts add up over the test: the 1 is still the first opening's, so the second went to the
    // other port only.
    EXPECT_EQ(first_.Attempts(), 1);
    EXPECT_EQ(second_.Attempts(), 1);
    EXPECT_EQ(Net(f)->Port(), second_.Port());
    EXPECT_EQ(LifecycleLines(trace_, from),
              (Lines{"cursor -11", "busy start", Connect(second_), "busy stop", "cursor 0"}));
    ExpectAtRest(f);
    // A new instance: its fields start empty and the branch is filled in again.
    EXPECT_EQ(Edit(f, "edtNrDelivery")->Text(), "");
    EXPECT_EQ(Edit(f, "medFilial")->Text(), "0001");
    EXPECT_TRUE(dialogs_->shown.empty());
}

// The state the open screen is put in before the entry is called again, and what that call should
// cause.
struct SecondOpeningCase {
    const char* name;
    TWindowState state;
    bool anotherFormInFront;
    int activations;  // of the screen, by the opening
    // Found by GoogleTest through the argument's type, so a failing case is printed by its name
    // and not as raw bytes.
    friend void PrintTo(const SecondOpeningCase& c, std::ostream* os) { *os << c.name; }
};

class SecondOpening : public ScreenLifecycle,
                      public ::testing::WithParamInterface<SecondOpeningCase> {};

TEST_P(SecondOpening, BringsTheSameScreenBackInNormalStateAndInFrontWithoutConnecting) {
    const SecondOpeningCase& c = GetParam();
    Open();
    host::TForm* f = OpenScreen();
    ASSERT_NE(f, nullptr);
    Edit(f, "edtNrDelivery")->SetText("1001");
    ASSERT_EQ(first_.Attempts(), 1);

    // Destroyed when the test body ends, before TearDown closes the screen and counts the owned
    // forms.
    std::unique_ptr<host::TForm> other;
    if (c.anotherFormInFront) {
        other = std::make_unique<host::TForm>(host::Application);
        other->SetFormStyle(host::TFormStyle::fsMDIChild);
        other->SetCaption("Outra tela");
        other->SetBounds(40, 40, 300, 200);
        other->Show();
    }
    // The state is set after the other form is shown, and the events are processed, so that
    // activations caused by this preparation are over before the counting handler below is
    // installed.
    f->SetWindowState(c.state);
    QApplication::processEvents();
    ASSERT_EQ(f->WindowState(), c.state);
    // Without this check the case could pass with the screen already in front, which would prove
    // nothing about bringing it back.
    if (other) {
        ASSERT_FALSE(f->Active());
    }
    // Shared with the form, which may outlive this body when a check fails.
    auto activations = std::make_shared<int>(0);
    // The capture copies the screen's handler before the assignment replaces it. Calling it from
    // the wrapper keeps the screen's own activation steps working while they are counted.
    f->OnActivate = [activations, screensHandler = f->OnActivate](host::TObject* sender) {
        ++*activations;
        if (screensHandler) screensHandler(sender);
    };

    const int forms = OwnedForms();
    const std::size_t from = trace_.size();
    Open();

    EXPECT_EQ(OwnedForms(), forms);
    EXPECT_EQ(OpenScreen(), f);
    EXPECT_EQ(ModuleScreenRef(), dynamic_cast<void*>(f));
    EXPECT_TRUE(ModuleStCriado());
    EXPECT_EQ(first_.Attempts(), 1);
    // Neither "busy start" nor a connect line may appear: the cursor still changes, but nothing is
    // created or connected.
    EXPECT_EQ(LifecycleLines(trace_, from), (Lines{"cursor -11", "cursor 0"}));
    ExpectAtRest(f);
    EXPECT_EQ(*activations, c.activations);
    // The typed number survives, so this is the same screen with its contents and not a new one
    // that looks alike.
    EXPECT_EQ(Edit(f, "edtNrDelivery")->Text(), "1001");
    EXPECT_TRUE(Net(f)->Connected());
    EXPECT_TRUE(dialogs_->shown.empty());
}

// Maximized expects no activation: with no other form in front the screen is already active, and
// only its state has to change. The minimized screen and the one behind another form must each be
// activated exactly once.
INSTANTIATE_TEST_SUITE_P(
    States, SecondOpening,
    ::testing::Values(SecondOpeningCase{"Minimized", TWindowState::wsMinimized, false, 1},
                      SecondOpeningCase{"Maximized", TWindowState::wsMaximized, false, 0},
                      SecondOpeningCase{"NormalBehindAnotherForm", TWindowState::wsNormal, true, 1},
                      SecondOpeningCase{"MinimizedWithAnotherFormInFront",
                                        TWindowState::wsMinimized, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenLifecycle, ClosingClearsTheFlagAndDisconnectsBeforeTheBaseFormsCloseHook) {
    Open();
    host::TForm* f = OpenScreen();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ModuleStCriado());

    // The base form's hook is the one that sets caFree; the action the window passed in is still
    // untouched while the screen's own steps run, which tells when the disconnect happened.
    struct Seen {
        // Points at a variable of the caller's, so it is valid only during the handler and is set
        // back to null right after. A disconnect traced later is then ignored.
        host::TCloseAction* action = nullptr;  // the window's, while the handler runs
        // Empty means the moment never came, which the test reports apart from a wrong value.
        std::optional<host::TCloseAction> passedIn, atDisconnect, handedBack;
        std::optional<bool> stCriadoAtDisconnect;
    };
    // Shared because the wrapper is kept by the form, which may be freed only after this body has
    // ended.
    auto seen = std::make_shared<Seen>();
    // The wrapper calls the screen's handler without testing it, so it has to exist.
    ASSERT_TRUE(f->OnClose);
    // Wraps the whole close handler and notes the action before and after it. The expected course
    // is caMinimize passed in, still caMinimize with the flag already false at the disconnect, and
    // caFree handed back.
    f->OnClose = [seen, screensHandler = f->OnClose](host::TObject* sender, host::TCloseAction& a) {
        seen->passedIn = a;
        seen->action = &a;
        screensHandler(sender, a);
        seen->action = nullptr;
        seen->handedBack = a;
    };
    // Runs inside the handler, at the moment the disconnect is traced, and so can read the action
    // halfway through. A line that came after the handler would find a null pointer and leave the
    // values empty.
    onTrace_ = [seen](const std::string& line) {
        if (line == "disconnect" && seen->action) {
            seen->atDisconnect = *seen->action;
            seen->stCriadoAtDisconnect = ModuleStCriado();
        }
    };
    const int forms = OwnedForms();
    f->Close();
    onTrace_ = nullptr;

    // The values are dereferenced below, so an empty one has to stop the test here.
    ASSERT_TRUE(seen->passedIn && seen->atDisconnect && seen->handedBack)
        << "the close handler did not disconnect";
    EXPECT_EQ(*seen->passedIn, host::TCloseAction::caMinimize);
    EXPECT_EQ(seen->stCriadoAtDisconnect, std::optional<bool>(false));
    EXPECT_EQ(*seen->atDisconnect, *seen->passedIn)
        << "the base form's hook ran before the disconnect";
    EXPECT_EQ(*seen->handedBack, host::TCloseAction::caFree);
    EXPECT_FALSE(ModuleStCriado());
    EXPECT_TRUE(SpinUntil([&] { return OwnedForms() == forms - 1; })) << "the screen was not freed";
    EXPECT_TRUE(SpinUntil([&] { return first_.OpenPeers() == 0; })) << "still connected";
    EXPECT_TRUE(dialogs_->shown.empty());
}

// Puts back the screen's registration as the module made it.
class RegisteredDescription {
  public:
    // The screen's description with one text replaced; the class is registered by the module
    // when it loads.
    RegisteredDescription(const std::string& from, const std::string& to) {
        auto& registry = host::TClassRegistry::Instance();
        const host::TClassInfo* info = registry.Find("TfrmEspDelivery");
        if (!info) {
            ADD_FAILURE() << "TfrmEspDelivery is not registered";
            return;
        }
        // A copy, taken before the class is registered again under the same name, so that the
        // destructor still has the original to put back.
        saved_ = *info;
        std::string text = saved_.description;
        // Only the first occurrence of the text is replaced.
        auto at = text.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the description has no " << from;
            return;
        }
        text.replace(at, from.size(), to);
        registry.RegisterForm(saved_.name, saved_.parent, saved_.create, text,
                              saved_.descriptionSource);
        // Set last: after either early return above nothing was changed, and the destructor leaves
        // the registry alone.
        replaced_ = true;
    }
    ~RegisteredDescription() {
        if (replaced_)
            host::TClassRegistry::Instance().RegisterForm(saved_.name, saved_.parent, saved_.create,
                                                          saved_.description,
                                                          saved_.descriptionSource);
    }
    // With a copy, two destructors would each put the registration back, the first of them too
    // early.
    RegisteredDescription(const RegisteredDescription&) = delete;
    RegisteredDescription& operator=(const RegisteredDescription&) = delete;

  private:
    host::TClassInfo saved_;
    bool replaced_ = false;
};

struct RaisingCase {
    const char* name;
    std::string port;       // "closed": a loopback port where nothing listens
    bool connectionRaises;  // the screen's connection made to raise on a failed attempt
    // Decides both the expected exception class and whether a connect line belongs in the trace.
    bool reachesTheSocket;
    // A part of the exception's text, looked for anywhere in it.
    std::string message;
    friend void PrintTo(const RaisingCase& c, std::ostream* os) { *os << c.name; }
};

class RaisingConnectionAttempt : public ScreenLifecycle,
                                 public ::testing::WithParamInterface<RaisingCase> {};

TEST_P(RaisingConnectionAttempt, StopsTheAnimationFailsTheCreationAndLetsTheNextOpeningTryAgain) {
    const RaisingCase& c = GetParam();
    std::unique_ptr<RegisteredDescription> raising;
    if (c.connectionRaises) {
        // The class can be found in the registry only after the module has loaded, so a process
        // that has not loaded it yet opens and closes the screen once. That opening still uses the
        // good port written by SetUp.
        if (!Loader().Loaded(kModule)) {
            Open();
            CloseScreen();
        }
        raising = std::make_unique<RegisteredDescription>("ThrowException = false",
                                                          "ThrowException = true");
    }
    const std::string port = c.port == "closed" ? std::to_string(ClosedPort()) : c.port;
    PointAt(port);
    const int forms = OwnedForms();
    // Read after the possible warm-up opening, which already counts as one attempt. The last check
    // compares with this number and not with zero.
    const int attempts = first_.Attempts();
    std::size_t from = trace_.size();

    // Straight from the entry: the failure passes out unchanged, after the animation stopped and
    // the cursor came back.
    std::optional<bool> busyOnArrival;
    // Both values start empty and are filled only in the catch block, so an opening that does not
    // fail cannot pass the comparisons below. They are read on arrival, before any later step
    // could change them.
    std::optional<host::TCursor> cursorOnArrival;
    try {
        Open();
        ADD_FAILURE() << "the opening did not fail";
    } catch (const host::Exception& e) {
        busyOnArrival = host::ShowAviRunning();
        cursorOnArrival = host::Screen->Cursor();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // The catch takes the common base class, and the cast then tells a failure at the socket
        // from one in the settings.
        if (c.reachesTheSocket)
            EXPECT_NE(dynamic_cast<const host::ESocketError*>(&e), nullptr);
        else
            EXPECT_NE(dynamic_cast<const host::ESettingsError*>(&e), nullptr);
    }
    EXPECT_EQ(busyOnArrival, std::optional<bool>(false));
    EXPECT_EQ(cursorOnArrival, std::optional<host::TCursor>(host::crDefault));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // For the port "abc" the story has four lines, since the setting fails after the animation
    // started but before any attempt. For the closed port the connect line comes between the two
    // busy lines.
    Lines story{"cursor -11", "busy start"};
    if (c.reachesTheSocket) story.push_back("connect 127.0.0.1:" + port);
    story.insert(story.end(), {"busy stop", "cursor 0"});
    EXPECT_EQ(LifecycleLines(trace_, from), story);
    // A failed creation must leave no form, no reference and no flag behind, or the next opening
    // would take the screen for an open one.
    EXPECT_EQ(OwnedForms(), forms);
    EXPECT_EQ(OpenScreen(), nullptr);
    EXPECT_EQ(ModuleScreenRef(), nullptr);
    EXPECT_FALSE(ModuleStCriado());
    EXPECT_TRUE(dialogs_->shown.empty());

    // From the host's menu: the next opening tries to create the screen again, and the failure
    // that reaches the host finds the animation stopped and the default cursor.
    from = trace_.size();
    OpenFromMenu();
    // The direct call showed nothing, so this single dialog comes from the menu's call.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "exception");
    EXPECT_NE(dialogs_->shown[0].text.find(c.message), std::string::npos);
    // The dialog service noted the animation and the cursor when the message was shown, so this is
    // what the user would see behind it.
    EXPECT_FALSE(dialogs_->shown[0].busy);
    EXPECT_EQ(dialogs_->shown[0].cursor, host::crDefault);
    EXPECT_EQ(LifecycleLines(trace_, from), story);
    EXPECT_EQ(OwnedForms(), forms);
    EXPECT_FALSE(ModuleStCriado());

    // Once the cause is gone the next opening creates the screen.
    raising.reset();
    PointAt(std::to_string(first_.Port()));
    OpenFromMenu();
    // Still the one dialog from before: this opening adds none.
    EXPECT_EQ(dialogs_->shown.size(), 1u);
    host::TForm* f = OpenScreen();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OwnedForms(), forms + 1);
    EXPECT_TRUE(ModuleStCriado());
    // The failed openings did not reach this listener, so only the successful one is added.
    EXPECT_EQ(first_.Attempts(), attempts + 1);
    ExpectAtRest(f);
}

// The first three cases fail on the port setting and do not get as far as the socket. 70000 is a
// proper number but above 65535, the highest TCP port. The last case has a valid port and fails in
// the attempt itself.
INSTANTIATE_TEST_SUITE_P(
    Causes, RaisingConnectionAttempt,
    ::testing::Values(RaisingCase{"PortIsNotANumber", "abc", false, false, "[server] port"},
                      RaisingCase{"PortIsOutOfRange", "70000", false, false, "[server] port"},
                      RaisingCase{"PortIsMissing", "", false, false, "[server] port"},
                      RaisingCase{"NothingListensAndTheConnectionRaises", "closed", true, true,
                                  "Não foi possível conectar ao servidor de aplicação 127.0.0.1:"}),
    [](const auto& info) { return std::string(info.param.name); });

// The description is left as registered here, so the failed attempt is shown as a message and the
// creation goes on, unlike the raising case above.
TEST_F(ScreenLifecycle, ScreenOpensWhenTheServerIsDownAndTheNextOpeningDoesNotRetry) {
    const int port = ClosedPort();
    PointAt(std::to_string(port));
    Open();

    host::TForm* f = OpenScreen();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(ModuleStCriado());
    EXPECT_FALSE(Net(f)->Connected());
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "exception");
    EXPECT_NE(dialogs_->shown[0].text.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << dialogs_->shown[0].text;
    ExpectAtRest(f);

    // The server is back: an open screen is only brought forward, it does not connect again.
    PointAt(std::to_string(first_.Port()));
    const std::size_t from = trace_.size();
    Open();
    EXPECT_EQ(OpenScreen(), f);
    EXPECT_EQ(LifecycleLines(trace_, from), (Lines{"cursor -11", "cursor 0"}));
    // The settings pointed at the closed port before the first opening, so a single attempt here
    // would mean that the open screen had connected again.
    EXPECT_EQ(first_.Attempts(), 0);
    EXPECT_EQ(dialogs_->shown.size(), 1u);
}

}  // namespace
