/*
 * Lets tests drive the host's windows as a user would, without a dialog that waits for a real one.
 * Messages and lookups go to a recorder while a DialogScope lives, and windows that do open
 * modally are answered from a timer, which must be started before the call that opens them. Keys
 * go to the widget with the focus, so a window has to be active first. The event log, the form
 * hooks and the class registry are shared by the process; HostFixture resets or cleans them up
 * around each test.
 */
#include "Support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "host/app/Application.h"
#include "host/controls/Focus.h"
#include "host/controls/StdCtrls.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Events.h"

namespace ctltest {

// Answers mrOk whatever buttons were offered, so code that asks a question goes on as if
// confirmed.
host::TModalResult RecordingDialogs::MessageDlg(const std::string& text, host::TMsgDlgType type,
                                                const host::TMsgDlgButtons&, int) {
    messages.push_back({text, type});
    return host::mrOk;
}

int RecordingDialogs::Lookup(const host::TLookupRequest& request) {
    lookups.push_back(request);
    return lookupAnswer;
}

// The recorder must exist before it is installed, and the call that installs it returns the
// service it replaces.
DialogScope::DialogScope()
    : dialogs_(std::make_shared<RecordingDialogs>()), previous_(host::SetDialogService(dialogs_)) {}

// Putting back the replaced service lets scopes nest, as long as the inner one ends first.
DialogScope::~DialogScope() {
    host::SetDialogService(previous_);
}

std::vector<std::string>& EventLog() {
    static std::vector<std::string> log;
    return log;
}

void Log(const std::string& line) {
    EventLog().push_back(line);
}

// One pair of hooks serves all test forms, so a test sets them before it opens a form.
std::function<void(TTestForm*)> TTestForm::onCreate, TTestForm::onActivate;

TTestForm::TTestForm(host::TComponent* owner, std::string className)
    : TForm(owner), className_(std::move(className)) {}

// The line is logged before the hook runs, so it stands ahead of what the hook logs itself.
void TTestForm::FormCreate(host::TObject*) {
    Log("create " + Name());
    if (onCreate) onCreate(this);
}

void TTestForm::FormActivate(host::TObject*) {
    Log("activate " + Name());
    if (onActivate) onActivate(this);
}

// An edit control's keys and clicks belong to its inner line edit, not to the widget around it.
QWidget* InputWidget(host::TControl* c) {
    if (auto* e = dynamic_cast<host::TCustomEdit*>(c)) return e->LineEdit();
    return c->Widget();
}

std::string FocusName() {
    host::TWinControl* c = host::FocusedControl();
    return c ? c->Name() : std::string();
}

void Press(int key, Qt::KeyboardModifiers modifiers) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no widget has the focus";
    QTest::keyClick(w, static_cast<Qt::Key>(key), modifiers);
}

void TypeText(const std::string& text) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no widget has the focus";
    QTest::keyClicks(w, QString::fromStdString(text));
}

// A negative x asks for the middle of the widget.
void Click(QWidget* w, QPoint at) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.x() < 0 ? w->rect().center() : at);
}

void Click(host::TControl* c) {
    ASSERT_NE(c, nullptr);
    Click(InputWidget(c));
}

// Looks for a modal window every 5 ms; the timer keeps firing inside that window's own event loop
// while the caller is blocked. After 5 seconds without one it gives up and answer is not called.
void AnswerNextModal(std::function<void(QWidget* modal)> answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) answer(modal);
        // The timer is running its own slot here, so it is deleted later and not at once.
        if (modal || deadline->hasExpired()) timer->deleteLater();
        if (modal || deadline->hasExpired()) timer->stop();
    });
    timer->start();
}

void CloseNextModal() {
    AnswerNextModal([](QWidget* modal) { modal->close(); });
}

// Events are processed during the wait, so timers and repaints go on; the result tells whether the
// condition came true in time.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

// The log and hooks are reset before the window exists, so nothing from an earlier test mixes in.
void HostFixture::SetUp() {
    EventLog().clear();
    TTestForm::onCreate = nullptr;
    TTestForm::onActivate = nullptr;
    main = std::make_unique<host::MainWindow>([] {});
    main->show();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
}

// Forms go first, newest before oldest, then the main window. The classes are unregistered last,
// when no form made from them is left.
void HostFixture::TearDown() {
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) delete *it;
    forms_.clear();
    main.reset();
    // Carries out pending deleteLater calls now; without a running event loop they would wait into
    // the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const std::string& c : classes_) host::TClassRegistry::Instance().Unregister(c);
    classes_.clear();
    TTestForm::onCreate = nullptr;
    TTestForm::onActivate = nullptr;
}

TTestForm* HostFixture::Open(const std::string& description) {
    // The counter runs on across tests, so a class name is not used twice: TTestForm1, TTestForm2
    // and so on.
    static int serial = 0;
    std::string cls = "TTestForm" + std::to_string(++serial);
    host::TClassRegistry::Instance().RegisterForm(
        cls, "TForm", [cls](host::TComponent* owner) { return new TTestForm(owner, cls); },
        description, "test.form");
    classes_.push_back(cls);
    TTestForm* form = nullptr;
    host::Application->CreateForm(cls, form);
    // The form is kept for TearDown to delete, unless Free does so earlier.
    if (form) forms_.push_back(form);
    return form;
}

void HostFixture::Free(TTestForm* form) {
    // Taken off the list before it is deleted, or TearDown would delete it again.
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
    delete form;
}

}  // namespace ctltest
