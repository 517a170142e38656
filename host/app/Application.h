#pragma once
// The application object: owns the forms, creates them from their registered class, and is the
// one place where an exception that escaped a handler ends up.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "host/controls/Form.h"
#include "host/runtime/Component.h"

class QApplication;

namespace host {

class TApplication : public TComponent {
    HOST_CLASS(TApplication)
  public:
    // Creates the Qt application too, so it must come before any window.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Creates a form of a registered class into ref: ref is set before the form's creation
    // handler runs; the form's descriptions are read first. On failure the form is freed, ref
    // is null and the exception goes on to the caller.
    template <class T>
    void CreateForm(const std::string& className, T*& ref) {
        CreateFormAs(className, [&ref](TForm* f) { ref = f ? dynamic_cast<T*>(f) : nullptr; });
    }
    void CreateFormAs(const std::string& className, const std::function<void(TForm*)>& assign);

    // Swallows the silent exception; shows any other through the dialog service.
    void HandleException(std::exception_ptr e);
    int Run();

    std::string Title = "Entregas";
    QApplication* Qt() const { return qt_.get(); }

  private:
    std::unique_ptr<QApplication> qt_;
};

extern TApplication* Application;

class TScreen {
  public:
    TCursor Cursor() const { return cursor_; }
    // -11 shows the hourglass, 0 the default cursor.
    void SetCursor(TCursor c);
    TWinControl* ActiveControl() const;

  private:
    TCursor cursor_ = crDefault;
};

extern TScreen* Screen;

// Registers every class of the host layer with the run-time; safe to call more than once.
void RegisterHostClasses();

}  // namespace host
