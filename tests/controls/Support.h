#pragma once
// What the control tests share: a dialog service that records what it was asked to show, form
// classes built from a description given by the test, and a fixture with the host's main window
// shown and active, as a person would see it.
#include <gtest/gtest.h>

#include <QPoint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app/MainWindow.h"
#include "host/controls/Control.h"
#include "host/controls/Form.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Events.h"

class QWidget;

namespace ctltest {

struct ShownMessage {
    std::string text;
    host::TMsgDlgType type;
};

class RecordingDialogs : public host::IDialogService {
  public:
    std::vector<ShownMessage> messages;
    std::vector<std::string> exceptions;
    std::vector<host::TLookupRequest> lookups;
    int lookupAnswer = -1;

    host::TModalResult MessageDlg(const std::string& text, host::TMsgDlgType type,
                                  const host::TMsgDlgButtons& buttons, int helpContext) override;
    int Lookup(const host::TLookupRequest& request) override;
    std::string SaveFileName(const host::TSaveRequest&) override { return {}; }
    void ShowException(const std::string& message) override { exceptions.push_back(message); }
};

// Installs a recording service for its lifetime and puts the previous one back.
class DialogScope {
  public:
    DialogScope();
    ~DialogScope();
    DialogScope(const DialogScope&) = delete;
    DialogScope& operator=(const DialogScope&) = delete;
    RecordingDialogs* operator->() const { return dialogs_.get(); }
    RecordingDialogs& operator*() const { return *dialogs_; }

  private:
    std::shared_ptr<RecordingDialogs> dialogs_;
    std::shared_ptr<host::IDialogService> previous_;
};

// Create and activate events of every test form, and whatever else a test writes, in order.
std::vector<std::string>& EventLog();
void Log(const std::string& line);

// A form class that exists only in the tests: its class name is the one it was registered
// under, so that its own description applies; its create and activate events are logged as
// "create NAME" and "activate NAME" and then run the hooks, when set.
class TTestForm : public host::TForm {
  public:
    TTestForm(host::TComponent* owner, std::string className);
    const char* ClassName() const override { return className_.c_str(); }
    HOST_HANDLER(FormCreate)(host::TObject* Sender);
    HOST_HANDLER(FormActivate)(host::TObject* Sender);

    static std::function<void(TTestForm*)> onCreate, onActivate;

  private:
    std::string className_;
};

// The component of that name and class on the form; fails the test when there is none.
template <class T>
T* Find(host::TComponent* form, const std::string& name) {
    T* c = dynamic_cast<T*>(form ? form->FindComponent(name) : nullptr);
    EXPECT_NE(c, nullptr) << "no component " << name;
    return c;
}

// The widget that a person clicks or types into for a control.
QWidget* InputWidget(host::TControl* c);
// The focused control's name, or "" when no control of a form has the focus.
std::string FocusName();

// Keys and clicks as a person gives them, to whatever has the focus.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void TypeText(const std::string& text);
void Click(host::TControl* c);
void Click(QWidget* w, QPoint at = QPoint(-1, -1));

// Runs answer on the next modal window as soon as it is open (the real dialogs block in exec).
void AnswerNextModal(std::function<void(QWidget* modal)> answer);
// Closes the next modal window as soon as it is open (its close button, not a choice).
void CloseNextModal();

// Lets queued events run; bounded.
bool WaitFor(const std::function<bool()>& condition, int ms = 2000);

class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Registers a test form class with the description (its root names class TForm) and
    // creates a form of it through the application's form factory.
    TTestForm* Open(const std::string& description);
    // Deletes a form opened by Open before the fixture ends.
    void Free(TTestForm* form);

    DialogScope dialogs;
    std::unique_ptr<host::MainWindow> main;

  private:
    std::vector<std::string> classes_;
    std::vector<TTestForm*> forms_;
};

}  // namespace ctltest
