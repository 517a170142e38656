/*
 * Turns the host's dialog requests into Qt windows and their outcomes into plain values. Most
 * methods open a window over the active one, run its own event loop until it closes, and map a
 * dismissal to a fixed answer such as -1, false or mrCancel. Progress differs: it returns at once
 * with an object that the running task updates. In the methods that use GiveActivationBack it is
 * the first local, so it is destroyed last, when the dialog is already gone.
 */
#include "QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>

#include "Application.h"
#include "LookupDialog.h"
#include "SignInDialog.h"
#include "host/lib/ShowAvi.h"

namespace host {

namespace {
// Null when no window of the application is active; the dialog then opens as a window without a
// parent.
QWidget* DialogParent() {
    return QApplication::activeWindow();
}

// Without a window manager (offscreen, a bare X server) nothing hands the activation back to
// the window a dialog opened over once it closes, and the next keys would reach no window.
class GiveActivationBack {
  public:
    // Must run before the dialog opens, while the window to return to is still the active one.
    GiveActivationBack() : window_(QApplication::activeWindow()) {}
    ~GiveActivationBack() {
        // The dialog just closed may still count as active for a moment on a busy machine.
        QWidget* now = QApplication::activeWindow();
        // The QPointer is null if the window was destroyed while the dialog ran. A visible active
        // window is left alone, so focus isn't taken from one the person has moved to.
        if (window_ && window_->isVisible() && (!now || !now->isVisible()))
            window_->activateWindow();
    }
    GiveActivationBack(const GiveActivationBack&) = delete;
    GiveActivationBack& operator=(const GiveActivationBack&) = delete;

  private:
    QPointer<QWidget> window_;
};

// Progress of a task that runs on the interface's own thread: the window repaints and notices its
// cancel button only while Update processes events, so a long task must call it often.
class QtProgress : public IProgress {
  public:
    QtProgress(const std::string& title, QWidget* parent) : dialog_(parent) {
        dialog_.setWindowTitle(QString::fromStdString(title));
        dialog_.setWindowModality(Qt::ApplicationModal);
        dialog_.setCancelButtonText(QStringLiteral("Cancelar"));
        // By default Qt resets and hides the dialog when the value reaches the maximum; with both
        // off, a task that reaches its total and then continues with another keeps its window.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setMinimumDuration(500);
        dialog_.setMinimumWidth(380);
        // Starts the clock for the minimum duration, so a task expected to end within 500 ms shows
        // no window.
        dialog_.setValue(0);
    }
    bool Update(const std::string& text, int done, int total) override {
        dialog_.setLabelText(QString::fromStdString(text));
        // The maximum goes first because Qt ignores a value above it: moving from a total of 10 to
        // one of 20 with 15 done would otherwise lose the 15.
        if (dialog_.maximum() != total) dialog_.setMaximum(total);
        // A count past the end is held at the total: 12 of 10 shows 10. A total of 0 makes the
        // range 0 to 0, which Qt draws as a busy bar.
        dialog_.setValue(total > 0 ? std::min(done, total) : 1);
        // Until the window shows, nothing a person does may start another task.
        QApplication::processEvents(dialog_.isVisible() ? QEventLoop::AllEvents
                                                        : QEventLoop::ExcludeUserInputEvents);
        // False only asks the caller to stop; nothing here interrupts the task.
        return !dialog_.wasCanceled();
    }

  private:
    QProgressDialog dialog_;
};

// Every message box carries the application's name, whatever its kind: the icon tells the kind.
QString BoxTitle() {
    // Application may still be null when a box opens early, hence the fixed name.
    return QString::fromStdString(Application ? Application->Title : std::string("Entregas"));
}
}  // namespace

TModalResult QtDialogService::MessageDlg(const std::string& text, TMsgDlgType type,
                                         const TMsgDlgButtons& buttons, int /*helpContext*/) {
    GiveActivationBack back;
    TShowAviAside aside;
    QMessageBox box(DialogParent());
    box.setWindowTitle(BoxTitle());
    box.setText(QString::fromStdString(text));
    switch (type) {
        case TMsgDlgType::mtError:
            box.setIcon(QMessageBox::Critical);
            break;
        case TMsgDlgType::mtWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case TMsgDlgType::mtConfirmation:
            box.setIcon(QMessageBox::Question);
            break;
        case TMsgDlgType::mtInformation:
            box.setIcon(QMessageBox::Information);
            break;
        // Other types show no icon.
        default:
            break;
    }
    struct Map {
        TMsgDlgBtn b;
        QMessageBox::StandardButton q;
        TModalResult r;
    };
    // Read in both directions: requested buttons to Qt's, then the clicked one to its result. With
    // mbYes and mbNo the box gets Yes and No, and a click on No returns mrNo.
    static const Map map[] = {{mbYes, QMessageBox::Yes, mrYes},
                              {mbNo, QMessageBox::No, mrNo},
                              {mbOK, QMessageBox::Ok, mrOk},
                              {mbCancel, QMessageBox::Cancel, mrCancel},
                              {mbAbort, QMessageBox::Abort, mrAbort},
                              {mbRetry, QMessageBox::Retry, mrRetry},
                              {mbIgnore, QMessageBox::Ignore, mrIgnore}};
    QMessageBox::StandardButtons qb;
    for (const Map& m : map)
        if (buttons.count(m.b)) qb |= m.q;
    // A request with no button from the table still gets an OK, so the box can be answered.
    if (!qb) qb = QMessageBox::Ok;
    box.setStandardButtons(qb);
    int answer = box.exec();
    for (const Map& m : map)
        if (answer == m.q) return m.r;
    return mrCancel;
}

// Returns what the dialog reports as picked, or -1 when the person cancels.
int QtDialogService::Lookup(const TLookupRequest& request) {
    GiveActivationBack back;
    LookupDialog dialog(request, DialogParent());
    if (dialog.exec() != QDialog::Accepted) return -1;
    return dialog.Picked();
}

// Returns an empty string when the person cancels.
std::string QtDialogService::SaveFileName(const TSaveRequest& request) {
    GiveActivationBack back;
    QStringList filters;
    // Qt takes the filters as one string split by two semicolons: "A (*.a)" and "B (*.b)" become
    // "A (*.a);;B (*.b)".
    for (const auto& f : request.Filters) filters << QString::fromStdString(f);
    // Whoever asked for the name asks, through this service, before replacing a file.
    return QFileDialog::getSaveFileName(DialogParent(), QString::fromStdString(request.Title),
                                        QString::fromStdString(request.DefaultName),
                                        filters.join(";;"), nullptr,
                                        QFileDialog::DontConfirmOverwrite)
        .toStdString();
}

std::unique_ptr<IProgress> QtDialogService::Progress(const std::string& title) {
    return std::make_unique<QtProgress>(title, DialogParent());
}

void QtDialogService::ShowException(const std::string& message) {
    GiveActivationBack back;
    TShowAviAside aside;
    QMessageBox::critical(DialogParent(), BoxTitle(), QString::fromStdString(message));
}

// The person's choices go into the caller's printer, which is ready to print on only when this
// returns true.
bool QtDialogService::PrintDialog(const TPrintRequest& request, QPrinter& printer) {
    GiveActivationBack back;
    QPrintDialog dialog(&printer, DialogParent());
    dialog.setWindowTitle(QStringLiteral("Imprimir: ") + QString::fromStdString(request.Title));
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    // Limits the page range, so 12 pages allow 1 to 12; a count of zero or less leaves the range
    // unset.
    if (request.PageCount > 0) dialog.setMinMax(1, request.PageCount);
    return dialog.exec() == QDialog::Accepted;
}

// On cancel the answer is left untouched. It must be taken before the dialog goes out of scope,
// since the text lives in its fields.
bool QtDialogService::SignIn(const TSignInRequest& request, TSignInAnswer& answer) {
    GiveActivationBack back;
    SignInDialog dialog(request, DialogParent());
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.TakeAnswer(answer);
    return true;
}

bool QtDialogService::RetryConnection(const std::string& failure) {
    GiveActivationBack back;
    TShowAviAside aside;
    QMessageBox box(DialogParent());
    box.setWindowTitle(BoxTitle());
    box.setIcon(QMessageBox::Critical);
    box.setText(QString::fromStdString(failure));
    box.setInformativeText(QStringLiteral("Tentar de novo, ou sair do programa?"));
    // These are custom buttons, for which exec's return value is not meaningful, so the clicked
    // pointer is compared instead. Escape counts as the single RejectRole button and gives false.
    QPushButton* retry = box.addButton(QStringLiteral("Tentar de novo"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Sair"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.exec();
    return box.clickedButton() == retry;
}

// X and Y are screen coordinates. The result is the position in request.Items, so choosing the
// second of three gives 1.
int QtDialogService::PopupMenu(const TPopupRequest& request) {
    QMenu menu(DialogParent());
    std::vector<QAction*> actions;
    for (const auto& item : request.Items)
        actions.push_back(menu.addAction(QString::fromStdString(item)));
    QAction* chosen = menu.exec(QPoint(request.X, request.Y));
    // A menu dismissed without a choice gives a null action, which equals none of these and falls
    // through to -1.
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i] == chosen) return static_cast<int>(i);
    return -1;
}

}  // namespace host
