#include "Application.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include "FocusStyle.h"
#include "QtDialogs.h"
#include "Translations.h"
#include "host/controls/Focus.h"
#include "host/controls/Keys.h"
#include "host/controls/Register.h"
#include "host/controls/StdCtrls.h"
#include "host/data/DBGeral.h"
#include "host/data/Register.h"
#include "host/formdesc/FormReader.h"
#include "host/lib/Register.h"
#include "host/net/Register.h"
#include "host/report/Register.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Guard.h"
#include "host/runtime/Settings.h"
#include "host/runtime/Trace.h"

namespace host {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// The control of a form that a key sent to receiver belongs to; null for the host's own windows
// and for what a control opened in a window of its own (a calendar, a list), where the keys are
// that window's.
TWinControl* OnFormWindow(QObject* receiver) {
    if (!receiver->isWidgetType() || QApplication::activeModalWidget()) return nullptr;
    auto* w = static_cast<QWidget*>(receiver);
    TWinControl* c = FocusControlOf(w);
    return c && c->Widget() && c->Widget()->window() == w->window() ? c : nullptr;
}

// Qt's own dispatch gives a clicked widget the focus before any filter sees the press, so the
// exit event (which may cancel the move) is run here, before Qt; and no exception ever leaves.
class HostQtApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* e) override {
        try {
            switch (e->type()) {
                case QEvent::KeyPress: {
                    auto* k = static_cast<QKeyEvent*>(e);
                    TWinControl* control = OnFormWindow(receiver);
                    bool plain = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
                    if (plain && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
                        control) {
                        bool back =
                            k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
                        if (HandleTabKey(back)) return true;
                    }
                    // Enter in an edit moves on as Tab does, through the same exit handlers.
                    if (IsEnterKey(*k) && dynamic_cast<TCustomEdit*>(control) &&
                        HandleTabKey(false))
                        return true;
                    break;
                }
                case QEvent::MouseButtonPress:
                case QEvent::MouseButtonDblClick:
                    if (receiver->isWidgetType() &&
                        HandleMousePress(static_cast<QWidget*>(receiver)))
                        return true;
                    break;
                case QEvent::FocusIn: {
                    auto* fe = static_cast<QFocusEvent*>(e);
                    bool moved = fe->reason() != Qt::ActiveWindowFocusReason &&
                                 fe->reason() != Qt::PopupFocusReason &&
                                 fe->reason() != Qt::MenuBarFocusReason;
                    bool result = QApplication::notify(receiver, e);
                    if (receiver->isWidgetType())
                        if (TWinControl* c = FocusControlOf(static_cast<QWidget*>(receiver))) {
                            // A click where nothing takes the focus passes it through the MDI
                            // child window and straight back: the control never left.
                            static QPointer<QWidget> last;
                            bool entered = moved && c->Widget() != last;
                            last = c->Widget();
                            if (entered) Guarded([&] { c->DoEnter(); });
                        }
                    return result;
                }
                default:
                    break;
            }
            return QApplication::notify(receiver, e);
        } catch (...) {
            host::HandleException(std::current_exception());
            return true;
        }
    }
};

}  // namespace

void RegisterHostClasses() {
    RegisterControlClasses();
    RegisterLibraryClasses();
    RegisterDataClasses();
    RegisterNetClasses();
    RegisterReportClasses();
}

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
    if (!QApplication::instance()) {
        UsePortugueseDatesInQtWindows();
        qt_ = std::make_unique<HostQtApplication>(argc, argv);
    }
    InstallPortugueseTranslations();
    InstallFocusStyle();
    // Descriptions name the classic 8-point interface font; Liberation Sans has close metrics,
    // so captions fit the widths they were laid out for.
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
    Application = this;
    static TScreen screen;
    Screen = &screen;
    SetName("Application");
    RegisterHostClasses();
    SetDialogService(std::make_shared<QtDialogService>());
    SetExceptionHandler([this](std::exception_ptr e) { HandleException(e); });
    // The shared database is the one the settings name, read again at every opening.
    SetDatabaseUrlProvider([] { return TSettings::Path("database", "url"); });
}

TApplication::~TApplication() {
    // Forms go first, while the Qt application still exists.
    while (!Components().empty()) delete Components().back();
    // Calls and deletions queued by the forms' last events run now, rather than being dropped
    // with the Qt application.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetExceptionHandler(nullptr);
    if (Application == this) Application = nullptr;
}

void TApplication::CreateFormAs(const std::string& className,
                                const std::function<void(TForm*)>& assign) {
    const TClassInfo* info = TClassRegistry::Instance().Find(className);
    if (!info || !info->create)
        throw Exception("A classe de formulário " + className +
                        " não está registrada. Verifique se o módulo foi carregado.");
    TComponent* c = info->create(this);
    auto* form = dynamic_cast<TForm*>(c);
    if (!form) {
        delete c;
        throw Exception("A classe " + className + " não é um formulário.");
    }
    assign(form);
    try {
        ApplyFormDescriptions(*form);
        form->DoCreate();
    } catch (...) {
        assign(nullptr);
        delete form;
        throw;
    }
    form->CreationDone();
}

void TApplication::HandleException(std::exception_ptr e) {
    auto Show = [](const std::string& message) {
        try {
            Dialogs().ShowException(message);
        } catch (...) {
            // The dialog service itself failed: nothing more can be shown.
        }
    };
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
    } catch (const std::exception& ex) {
        Show(ex.what());
    } catch (...) {
        Show("Erro inesperado. Tente novamente; se o erro persistir, reinicie o programa.");
    }
}

int TApplication::Run() {
    return QApplication::exec();
}

void TScreen::SetCursor(TCursor c) {
    if (c == cursor_) return;
    bool wasBusy = cursor_ != crDefault;
    cursor_ = c;
    Trace("cursor " + std::to_string(c));
    if (wasBusy) QApplication::restoreOverrideCursor();
    if (c == crHourGlass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (c != crDefault)
        QApplication::setOverrideCursor(Qt::BusyCursor);
}

TWinControl* TScreen::ActiveControl() const {
    return FocusedControl();
}

}  // namespace host
