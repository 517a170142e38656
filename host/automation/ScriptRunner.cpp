/*
 * Runs a parsed script one line at a time against the live screen and writes what happens to a
 * stream. While the runner exists its own dialog service is installed, so the boxes, lists, menus
 * and sign-ins the host asks for are answered here. A list or menu is answered by the script's
 * next lines: the command that opened it is still running, and a nested loop moves the same
 * cursor, next_, forward. Script errors and failed expects are exceptions that Run turns into exit
 * codes; those raised in the nested loop are parked in pending_ until the outer command has
 * returned.
 */
#include "ScriptRunner.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>
#include <map>
#include <utility>

#include "Input.h"
#include "host/app/Application.h"
#include "host/app/LookupDialog.h"
#include "host/controls/Control.h"
#include "host/controls/Focus.h"
#include "host/controls/Form.h"
#include "host/controls/StdCtrls.h"
#include "host/data/DataSet.h"
#include "host/lib/ShowAvi.h"
#include "host/net/Session.h"
#include "host/report/DadosGerRel.h"
#include "host/report/ReportDesignerDialog.h"
#include "host/runtime/Guard.h"
#include "host/runtime/Text.h"
#include "host/runtime/Trace.h"

namespace host {

namespace {

// Keeps a plain reference to the runner, so it may be called only while the runner lives; the
// runner's destructor puts the former service back.
class ScriptDialogService : public IDialogService {
  public:
    explicit ScriptDialogService(TScriptRunner& runner) : runner_(runner) {}
    TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                            const TMsgDlgButtons& buttons, int) override {
        runner_.Print("message " + MsgDlgTypeName(type) + " " + QuoteScriptText(text));
        // Every box is answered with its default button.
        if (buttons.empty() || buttons.count(mbOK)) return mrOk;
        // The order of the tests decides: a Yes/No/Cancel box gives mrYes and a Retry/Cancel box
        // mrRetry. A box with none of OK, Yes and Retry gives mrCancel, even when it has no Cancel
        // button.
        if (buttons.count(mbYes)) return mrYes;
        if (buttons.count(mbRetry)) return mrRetry;
        return mrCancel;
    }
    int Lookup(const TLookupRequest& request) override { return runner_.AnswerLookup(request); }
    int PopupMenu(const TPopupRequest& request) override { return runner_.AnswerMenu(request); }
    std::string SaveFileName(const TSaveRequest&) override { return {}; }
    // Scripts print through --report-out; a print dialog is told and closed without printing.
    bool PrintDialog(const TPrintRequest& request, QPrinter&) override {
        runner_.Print("print " + QuoteScriptText(request.Title) + " pages " +
                      std::to_string(request.PageCount));
        return false;
    }
    void ShowException(const std::string& message) override {
        runner_.Print("exception " + QuoteScriptText(message));
    }
    bool SignIn(const TSignInRequest&, TSignInAnswer& answer) override {
        return runner_.AnswerSignIn(answer);
    }
    void SignInOutcome(const std::string& login, const std::string& refusal) override {
        runner_.Print("signin " + QuoteScriptText(login) +
                      (refusal.empty() ? " ok" : " refused " + QuoteScriptText(refusal)));
    }
    // Nobody waits for a server to come up: the failure shows as its box and the host ends.
    bool RetryConnection(const std::string& failure) override {
        runner_.Print("message error " + QuoteScriptText(failure));
        return false;
    }

  private:
    TScriptRunner& runner_;
};

// Being noreturn, it lets a function such as Find end on a call to it without returning a value.
[[noreturn]] void Wrong(int line, const std::string& message) {
    throw TScriptError{line, message};
}

// Reads a key such as Ctrl+Shift+F5. The modifiers are stripped from the front in whatever order
// they come, and the rest must be a listed name, F1 to F12, or one letter or digit. On false, key
// has not been set and mods may hold what was stripped, so both count only when the result is
// true.
bool ParseKey(const std::string& spec, Qt::Key& key, Qt::KeyboardModifiers& mods) {
    std::string rest = spec;
    mods = Qt::NoModifier;
    for (;;) {
        if (rest.rfind("Ctrl+", 0) == 0)
            mods |= Qt::ControlModifier, rest = rest.substr(5);
        else if (rest.rfind("Shift+", 0) == 0)
            mods |= Qt::ShiftModifier, rest = rest.substr(6);
        else if (rest.rfind("Alt+", 0) == 0)
            mods |= Qt::AltModifier, rest = rest.substr(4);
        else
            break;
    }
    static const std::map<std::string, Qt::Key> names = {
        {"Tab", Qt::Key_Tab},       {"Backtab", Qt::Key_Backtab}, {"Backspace", Qt::Key_Backspace},
        {"Delete", Qt::Key_Delete}, {"Home", Qt::Key_Home},       {"End", Qt::Key_End},
        {"Left", Qt::Key_Left},     {"Right", Qt::Key_Right},     {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},     {"Enter", Qt::Key_Return},    {"Escape", Qt::Key_Escape},
        {"Space", Qt::Key_Space}};
    auto it = names.find(rest);
    if (it != names.end()) {
        key = it->second;
        return true;
    }
    if (rest.size() >= 2 && rest[0] == 'F') {
        int n = std::atoi(rest.c_str() + 1);
        // Turning the number back into text rejects what atoi lets through: F05 reads as 5 and F1x
        // as 1, but "5" is not "05" and "1" is not "1x". F5 becomes Key_F1 + 4.
        if (n >= 1 && n <= 12 && std::to_string(n) == rest.substr(1)) {
            key = static_cast<Qt::Key>(Qt::Key_F1 + n - 1);
            return true;
        }
    }
    // Qt's codes for letters and digits are their upper-case ASCII codes, so a and A both give
    // Key_A. Shift is not added for a capital; the script must write Shift+.
    if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0]))) {
        key = static_cast<Qt::Key>(std::toupper(static_cast<unsigned char>(rest[0])));
        return true;
    }
    return false;
}

// The characters of a type command, one key each; a character no keyboard types (a control
// character, an invalid one) is a script error.
std::vector<QString> TypedKeys(const std::string& text, int line) {
    std::vector<QString> keys;
    // Going through UCS-4 keeps a character that QString stores as a surrogate pair together as
    // one key. Bytes that are not valid UTF-8 decode to the replacement character, which is why
    // that one is refused too. A tab, for example, is reported as U+0009.
    for (char32_t cp : QString::fromStdString(text).toUcs4()) {
        if (!QChar::isPrint(cp) || cp == QChar::ReplacementCharacter)
            Wrong(line,
                  "type cannot type the character U+" + QString::number(static_cast<uint>(cp), 16)
                                                            .toUpper()
                                                            .rightJustified(4, QLatin1Char('0'))
                                                            .toStdString());
        keys.push_back(QString::fromUcs4(&cp, 1));
    }
    return keys;
}

// The host's own top-level window, the one that holds the screens.
QWidget* MainWindow() {
    // The test goes by class name up the inheritance chain, so a subclass of QMainWindow counts. A
    // hidden window does not, so callers must expect null: Run then skips the activation and
    // Screenshot ends with an error.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QMainWindow")) return w;
    return nullptr;
}

// A widget with a focus proxy passes its focus on to another widget, so a click meant to give the
// focus has to land on the proxy. The result is null when the control has no widget.
QWidget* ClickTarget(TControl* c) {
    QWidget* w = c->Widget();
    if (w && w->focusProxy()) return w->focusProxy();
    return w;
}

}  // namespace

// The service and both callbacks installed here hold this runner's address, so it must stay where
// it is until its destructor has taken them out again.
TScriptRunner::TScriptRunner(std::ostream& out, Hooks hooks) : out_(out), hooks_(std::move(hooks)) {
    previous_ = SetDialogService(std::make_shared<ScriptDialogService>(*this));
    SetReportStopListener([this](const TReportDefinition& r) {
        Print("report " + QuoteScriptText(r.Title) + " stopped");
    });
    SetReportProducer(
        [this](const TReportDefinition& r, const TParams& params, const TReportRun& run) {
            Print("report " + QuoteScriptText(r.Title) + " params " + DescribeParams(params));
            // The parameters are printed first and the hook's lines follow. Without a hook the run
            // leaves just its parameter line.
            if (hooks_.produce)
                for (const std::string& line : hooks_.produce(r, params, run)) Print(line);
        });
}

// The callbacks are cleared because they would call Print on a destroyed runner. They go back to
// null and not to what was set before; the dialog service alone is restored.
TScriptRunner::~TScriptRunner() {
    SetTraceSink(nullptr);
    SetReportStopListener(nullptr);
    SetReportProducer(nullptr);
    SetDialogService(previous_);
}

void TScriptRunner::EnableTrace() {
    SetTraceSink([this](const std::string& line) { Print(line); });
}

void TScriptRunner::Print(const std::string& line) {
    // std::endl flushes each line, so what was printed is already out if the host ends abruptly.
    out_ << line << std::endl;
}

// Several rounds give events that handlers post during one round a chance to run in the next. It
// does not wait for timers or replies that come due later.
void TScriptRunner::Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

int TScriptRunner::Run(const std::string& scriptText) {
    // A person works in an active window. Without a window manager (a bare X server) nothing
    // activates the host's window, and keys and clicks would go nowhere.
    if (QWidget* window = MainWindow()) {
        window->activateWindow();
        // Bounded; when it does not happen, the commands' own checks tell.
        static_cast<void>(WaitForActive(window, 5000));
    }
    try {
        // The whole script is parsed before the sign-in and the first command, so bad quoting in
        // the last line stops it before anything has been done.
        lines_ = ParseScript(scriptText);
        // The cursor must be at the start before the signIn hook runs, because AnswerSignIn takes
        // its lines from there and moves it on.
        next_ = 0;
        if (hooks_.signIn) {
            const bool signs = !lines_.empty() && lines_[0].words[0] == "signin";
            if (const int code = hooks_.signIn(signs)) return code;
            if (signs && !signedIn())
                Wrong(lines_[0].number,
                      "the server requires no sign-in (it serves with --auth none): remove the "
                      "signin line");
        }
        while (next_ < lines_.size()) {
            // The cursor moves before the command runs, so a list the command opens reads on from
            // the following line. The reference stays valid because lines_ does not change while
            // commands run.
            const TScriptLine& line = lines_[next_++];
            Execute(line);
            Settle();
            // A failure in a pick loop has also moved next_ to the end, so without this check the
            // script would stop and return 0. The exchange empties pending_ first, so the same
            // failure is not raised twice.
            if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
        }
        return 0;
    } catch (const TScriptError& e) {
        out_ << "script error at line " << e.line << ": " << e.message << std::endl;
        return 2;
    } catch (const ExpectFailed&) {
        return 1;
    }
}

// Prints the list as one head line, a line per row and an end line, all before any pick is read,
// so it is in the output even if the pick fails. Returns the row counted from 0, or -1 for no
// pick.
int TScriptRunner::AnswerLookup(const TLookupRequest& request) {
    std::string head = "list " + QuoteScriptText(request.Title) + " columns";
    for (const auto& c : request.Columns) head += " " + QuoteScriptText(c);
    Print(head);
    for (const auto& row : request.Rows) {
        std::string r = "row";
        for (const auto& v : row) r += " " + QuoteScriptText(v);
        Print(r);
    }
    Print("end list");
    return AwaitPick(request, false);
}

bool TScriptRunner::AnswerSignIn(TSignInAnswer& answer) {
    // The line is taken straight from the cursor and does not pass through Execute, whose signin
    // command always fails. A cursor still at 0 means this is the first request; past 0, an
    // earlier signin was used up and the server is asking again.
    if (next_ >= lines_.size() || lines_[next_].words[0] != "signin") {
        const int at = next_ < lines_.size() ? lines_[next_].number
                       : lines_.empty()      ? 1
                                             : lines_.back().number;
        Wrong(at, next_ == 0 ? "the server requires sign-in: the script must begin with signin "
                               "LOGIN PASSWORD"
                             : "the sign-in was refused: the next line must be signin LOGIN "
                               "PASSWORD");
    }
    const TScriptLine& line = lines_[next_++];
    if (line.words.size() != 3) Wrong(line.number, "signin takes 2 arguments");
    answer.Login = line.words[1];
    WipeSecret(answer.Password);
    answer.Password = line.words[2];
    return true;
}

// Turns each menu item into a row of one cell, so AwaitPick and Pick serve menus and lists alike
// and an item can be picked by number or by its text. The local items outlives its use, as
// AwaitPick drops its pointer before returning.
int TScriptRunner::AnswerMenu(const TPopupRequest& request) {
    std::string line = "menu";
    TLookupRequest items;
    for (const auto& item : request.Items) {
        line += " " + QuoteScriptText(item);
        items.Rows.push_back({item});
    }
    Print(line);
    return AwaitPick(items, true);
}

int TScriptRunner::AwaitPick(const TLookupRequest& request, bool menu) {
    // The list stays open for the next pick; what comes before it may only look.
    const TLookupRequest* outer = openList_;
    bool outerMenu = openIsMenu_;
    openIsMenu_ = menu;
    openList_ = &request;
    picked_ = false;
    pickAnswer_ = -1;
    try {
        // If the script runs out before a pick, the answer stays -1, the same as pick none.
        while (!picked_ && next_ < lines_.size()) {
            const TScriptLine& line = lines_[next_++];
            const std::string& cmd = line.words[0];
            if (cmd != "pick" && cmd != "print" && cmd != "expect" && cmd != "screenshot")
                Wrong(line.number,
                      "a list is open: only pick, print, expect and screenshot may come before the "
                      "pick");
            Execute(line);
        }
    } catch (...) {
        // We are inside the button's click, under the event loop's guard: the list closes
        // without a pick and the failure ends the script once the click is over.
        pending_ = std::current_exception();
        // With no lines left, Run stops after the current command, and another list opened before
        // the click is over gets -1 at once.
        next_ = lines_.size();
        pickAnswer_ = -1;
    }
    openList_ = outer;
    openIsMenu_ = outerMenu;
    // Cleared so that a loop further out still waits for a pick of its own.
    picked_ = false;
    return pickAnswer_;
}

// Searches from the end of the component list, so of two forms with the screen's name the later
// one is used. Null when there is no application object or no such form.
TForm* TScriptRunner::Screen() const {
    if (!Application) return nullptr;
    for (auto it = Application->Components().rbegin(); it != Application->Components().rend(); ++it)
        if ((*it)->Name() == hooks_.screenName)
            if (auto* f = dynamic_cast<TForm*>(*it)) return f;
    return nullptr;
}

// Accepts the screen's own name or that of a component the screen can find. The result is not
// null, since each failure throws, so callers need no check.
TComponent* TScriptRunner::Find(const std::string& name, int line) {
    TForm* screen = Screen();
    if (!screen) Wrong(line, "the screen is not open (use open first)");
    if (name == screen->Name()) return screen;
    if (TComponent* c = screen->FindComponent(name)) return c;
    Wrong(line, "unknown component " + name);
}

std::string TScriptRunner::Property(const std::string& spec, int line) {
    // The split is at the first dot, so A.B.C asks component A for property B.C. The name Screen
    // is taken for the global screen object before components are looked up.
    auto dot = spec.find('.');
    if (dot == std::string::npos) Wrong(line, "expected NAME.PROP, got " + spec);
    std::string name = spec.substr(0, dot), prop = spec.substr(dot + 1);
    if (name == "Screen") {
        // The qualifier is needed: inside this class a bare Screen means the method that finds the
        // form.
        if (prop == "Cursor") return std::to_string(host::Screen->Cursor());
        if (prop == "ActiveControl") {
            TWinControl* c = FocusedControl();
            // Without a focused control the result is empty text, so a script can expect "" here.
            return c ? c->Name() : "";
        }
        if (prop == "Busy") return ShowAviRunning() ? "true" : "false";
        Wrong(line, "unknown property Screen." + prop);
    }
    TComponent* c = Find(name, line);
    std::string out;
    if (!c->GetPropertyText(prop, out)) Wrong(line, "unknown property " + spec);
    return out;
}

TControl* TScriptRunner::Control(const TScriptLine& line, const std::string& name) {
    auto* c = dynamic_cast<TControl*>(Find(name, line.number));
    if (!c) Wrong(line.number, name + " is not a control");
    return c;
}

// As a person: the screen to the front, then a click near the right end of the field.
void TScriptRunner::FocusOn(const TScriptLine& line, const std::string& name) {
    TControl* c = Control(line, name);
    if (auto* form = c->ParentForm()) form->BringToFront();
    Settle();
    QWidget* target = ClickTarget(c);
    // The point is 3 pixels in from the right edge at half height: (117, 11) in a field of 120 by
    // 22. A target that is not visible gets no click, and no error is raised.
    if (target && target->isVisible())
        ClickAt(target, QPoint(target->width() - 3, target->height() / 2));
}

void TScriptRunner::Execute(const TScriptLine& line) {
    // Each command with the number of words that follow it (-1: the command checks them).
    static const std::map<std::string, std::pair<int, void (TScriptRunner::*)(const TScriptLine&)>>
        commands = {
            {"open", {0, &TScriptRunner::Open}},
            {"activate", {0, &TScriptRunner::Activate}},
            {"windowstate", {1, &TScriptRunner::WindowState}},
            {"close", {0, &TScriptRunner::Close}},
            {"focus", {1, &TScriptRunner::Focus}},
            {"type", {2, &TScriptRunner::Type}},
            {"key", {1, &TScriptRunner::Key}},
            {"clear", {1, &TScriptRunner::Clear}},
            {"click", {1, &TScriptRunner::Click}},
            {"pick", {1, &TScriptRunner::Pick}},
            {"report", {1, &TScriptRunner::Report}},
            {"screenshot", {-1, &TScriptRunner::Screenshot}},
            {"print", {1, &TScriptRunner::PrintProperty}},
            {"expect", {2, &TScriptRunner::Expect}},
            {"signin", {-1, &TScriptRunner::SignIn}},
        };
    const std::string& cmd = line.words[0];
    auto it = commands.find(cmd);
    if (it == commands.end()) Wrong(line.number, "unknown command " + cmd);
    // The count leaves out the command itself, hence the + 1: type has 2 here and needs 3 words. A
    // command with -1 must check its words itself before it indexes them.
    const auto [n, run] = it->second;
    if (n >= 0 && line.words.size() != static_cast<std::size_t>(n) + 1)
        Wrong(line.number, cmd + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
    (this->*run)(line);
}

void TScriptRunner::Open(const TScriptLine& /*line*/) {
    // As the host's menu entry: what the opening raises is shown, and the script goes on;
    // a list that opened meanwhile may still end the script.
    try {
        // The two script exceptions are caught by name ahead of the catch-all; otherwise a wrong
        // pick or a failed expect would be shown as an ordinary exception and the script would run
        // on.
        hooks_.open();
    } catch (const TScriptError&) {
        throw;
    } catch (const ExpectFailed&) {
        throw;
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TScriptRunner::Activate(const TScriptLine& line) {
    if (TForm* f = Screen())
        f->BringToFront();
    else
        Wrong(line.number, "the screen is not open");
}

void TScriptRunner::WindowState(const TScriptLine& line) {
    const auto& w = line.words;
    TForm* f = Screen();
    if (!f) Wrong(line.number, "the screen is not open");
    if (w[1] == "normal")
        f->SetWindowState(TWindowState::wsNormal);
    else if (w[1] == "minimized")
        f->SetWindowState(TWindowState::wsMinimized);
    else if (w[1] == "maximized")
        f->SetWindowState(TWindowState::wsMaximized);
    else
        Wrong(line.number, "windowstate takes normal, minimized or maximized");
}

void TScriptRunner::Close(const TScriptLine& line) {
    TForm* f = Screen();
    if (!f) Wrong(line.number, "the screen is not open");
    // The form is not touched after this call, and no command keeps a pointer to it: each looks
    // the screen up again through Screen.
    f->Close();
}

void TScriptRunner::Focus(const TScriptLine& line) {
    const auto& w = line.words;
    FocusOn(line, w[1]);
}

void TScriptRunner::Type(const TScriptLine& line) {
    const auto& w = line.words;
    // The text is checked before the field is clicked, so a character that cannot be typed leaves
    // the screen untouched.
    const std::vector<QString> keys = TypedKeys(w[2], line.number);
    FocusOn(line, w[1]);
    if (QWidget* t = KeyboardTarget()) {
        // The click put the caret where it landed, which may be inside a long text; moving it to
        // the end makes the typed text follow what is there. Clear empties the field first when
        // that is wanted.
        if (auto* edit = dynamic_cast<TCustomEdit*>(FocusControlOf(t))) edit->CursorToEnd();
        // The target is asked for again before each character, because a key may move the focus or
        // close the window that had it.
        for (const QString& key : keys)
            if (KeyboardTarget()) TypeCharacter(key);
    }
}

void TScriptRunner::Key(const TScriptLine& line) {
    const auto& w = line.words;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // Wrong throws, so key is not read unless ParseKey has set it.
    if (!ParseKey(w[1], key, mods)) Wrong(line.number, "unknown key " + w[1]);
    if (KeyboardTarget()) PressKey(key, mods);
}

void TScriptRunner::Clear(const TScriptLine& line) {
    const auto& w = line.words;
    FocusOn(line, w[1]);
    if (KeyboardTarget()) {
        // Select all, then delete, as two key presses: the field's own key and change handling
        // runs as it would for a person.
        PressKey(Qt::Key_A, Qt::ControlModifier);
        PressKey(Qt::Key_Delete);
    }
}

void TScriptRunner::Click(const TScriptLine& line) {
    const auto& w = line.words;
    TControl* c = Control(line, w[1]);
    if (auto* form = c->ParentForm()) form->BringToFront();
    Settle();
    // Unlike FocusOn, this clicks the middle of the control's own widget and not its focus proxy.
    // A list opened by the click is answered inside ClickAt, which returns once the pick is made.
    if (c->Widget() && c->Widget()->isVisible()) ClickAt(c->Widget());
}

void TScriptRunner::Pick(const TScriptLine& line) {
    const auto& w = line.words;
    if (!openList_) Wrong(line.number, "pick without an open list");
    // An unquoted number is a row counted from 1, and other words are the text of a cell: pick 2
    // answers 1, while pick "2" looks for a cell showing 2. The word none is tested before the
    // quotes count, so "none" also closes the list without a pick.
    if (w[1] == "none") {
        pickAnswer_ = -1;
    } else if (!line.quoted[1] && !w[1].empty() &&
               std::all_of(w[1].begin(), w[1].end(), ::isdigit)) {
        // A number too long for an int is no row either.
        const long n = w[1].size() > 9 ? 0 : std::stol(w[1]);
        if (n < 1 || n > static_cast<long>(openList_->Rows.size()))
            Wrong(line.number, "the list has no row " + w[1]);
        pickAnswer_ = static_cast<int>(n - 1);
    } else {
        pickAnswer_ = -1;
        // The outer loop stops at the first row with a matching cell in whichever column. The
        // whole cell must match, including case.
        for (std::size_t r = 0; r < openList_->Rows.size() && pickAnswer_ < 0; ++r)
            for (const auto& v : openList_->Rows[r])
                if (v == w[1]) pickAnswer_ = static_cast<int>(r);
        if (pickAnswer_ < 0)
            Wrong(line.number, "no row of the list shows " + QuoteScriptText(w[1]));
    }
    picked_ = true;
}

void TScriptRunner::Report(const TScriptLine& line) {
    const auto& w = line.words;
    auto* form = dynamic_cast<TfrmDadosGerRel*>(Screen());
    if (!form) Wrong(line.number, "the screen is not open");
    form->BringToFront();
    Settle();
    // The title is checked before the focus moves, so a misspelt one is a script error and not a
    // stopped report.
    bool known = false;
    for (const auto& r : form->Reports()) known = known || r.Title == w[1];
    if (!known) Wrong(line.number, "the report list has no report " + QuoteScriptText(w[1]));
    // As a person: into the report list (the field left runs its exit), choose, run.
    Guarded([&] { MoveFocus(form->cbbReportNames); });
    Settle();
    if (FocusedControl() != form->cbbReportNames) {
        // The field left refused to let the focus go: the report did not run.
        Print("report " + QuoteScriptText(w[1]) + " stopped");
        return;
    }
    // The item index is taken from the place in Reports(), so the combo box must list the reports
    // in that same order. If two share a title, the last one stays chosen.
    for (std::size_t i = 0; i < form->Reports().size(); ++i)
        if (form->Reports()[i].Title == w[1])
            form->cbbReportNames->SetItemIndex(static_cast<int>(i));
    ClickAt(form->btnVisualizar->Widget());
}

void TScriptRunner::Screenshot(const TScriptLine& line) {
    const auto& w = line.words;
    // screenshot FILE [save | print | menu NAME]: the main window, and over it the list that
    // is open, or the real save or print dialog, or a field's context menu, for the picture
    // only (scripts answer these without showing them).
    const bool known = w.size() == 2 || (w.size() == 3 && (w[2] == "save" || w[2] == "print")) ||
                       (w.size() == 4 && w[2] == "menu");
    if (!known) Wrong(line.number, "screenshot takes FILE [save | print | menu NAME]");
    QWidget* window = MainWindow();
    if (!window) Wrong(line.number, "there is no main window to grab");
    TControl* field = w.size() == 4 ? Control(line, w[3]) : nullptr;
    Settle();
    QPixmap shot = window->grab();
    // Declared after shot, so the painter is destroyed first when a Wrong further down throws.
    QPainter p(&shot);
    // Beside the screen, so that both can be seen; a window manager's title bar is not part
    // of a grab, so one is drawn with the window's title.
    auto overlay = [&](QWidget& shown, bool titled) {
        // The widget is really shown so that it is laid out, then grabbed, painted into the
        // picture and hidden again. Grabbing the main window alone would not include it, as it is
        // a window of its own.
        shown.show();
        int left = 12, top = 200;
        if (field) {
            QPoint at = window->mapFromGlobal(
                field->Widget()->mapToGlobal(QPoint(8, field->Widget()->height())));
            left = at.x();
            top = at.y();
        } else if (TForm* screen = Screen()) {
            QPoint at = window->mapFromGlobal(screen->Window()->mapToGlobal(QPoint(0, 0)));
            // Placed left of the screen with a gap of 12 but kept inside the window: for a dialog
            // 640 wide and a screen at (700, 10), left is 48, and top is 44 rather than 32. That
            // minimum leaves room above for the drawn title.
            left = std::max(12, at.x() - shown.width() - 12);
            top = std::max(44, at.y() + 22);
        }
        shown.move(window->mapToGlobal(QPoint(left, top)));
        Settle();
        QPixmap frame = shown.grab();
        // The position is read back after the move, since the window system may have put the
        // widget elsewhere.
        QPoint at = window->mapFromGlobal(shown.mapToGlobal(QPoint(0, 0)));
        p.fillRect(QRect(at, frame.size()).adjusted(-1, -1, 1, 1), Qt::darkGray);
        if (titled) {
            // The strip sits on top of the frame and covers its one-pixel border on both sides:
            // for a frame at (48, 44) and 640 wide it starts at (47, 22) and is 642 wide.
            QRect title(at.x() - 1, at.y() - 22, frame.width() + 2, 22);
            p.fillRect(title, QColor(40, 110, 180));
            p.setPen(Qt::white);
            p.drawText(title.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       shown.windowTitle());
        }
        p.drawPixmap(at, frame);
        shown.hide();
    };
    if (w.size() == 3 && w[2] == "save") {
        QFileDialog dialog(window, QStringLiteral("Salvar relatório"));
        // A native dialog belongs to the platform and could not be grabbed as a widget.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({QStringLiteral("PDF (*.pdf)")});
        dialog.selectFile(QStringLiteral("Espelho do Delivery.pdf"));
        dialog.setModal(false);
        dialog.resize(640, 400);
        overlay(dialog, true);
    } else if (w.size() == 3) {
        // Three words can only mean print here, because the check at the top let through nothing
        // but save and print.
        QPrinter printer;
        QPrintDialog dialog(&printer, window);
        dialog.setWindowTitle(QStringLiteral("Imprimir: Espelho do Delivery"));
        dialog.setModal(false);
        overlay(dialog, true);
    } else if (field) {
        auto* edit = dynamic_cast<TCustomEdit*>(field);
        if (!edit) Wrong(line.number, w[3] + " is not an edit");
        // Qt leaves the standard context menu to its caller to delete, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(edit->LineEdit()->createStandardContextMenu());
        overlay(*menu, false);
    } else if (openList_ && !openIsMenu_) {
        // Builds the real dialog from the request that waits for its pick. An open menu does not
        // come here, so the picture then shows the main window alone.
        LookupDialog list(*openList_, window);
        list.setModal(false);
        list.resize(500, 330);
        overlay(list, true);
    }
    // The painter must let go of the pixmap before it is saved. The format is PNG whatever the
    // file's extension.
    p.end();
    if (!shot.save(QString::fromStdString(w[1]), "PNG"))
        Wrong(line.number, "cannot write the screenshot " + QuoteScriptText(w[1]));
    Print("screenshot " + QuoteScriptText(w[1]));
}

void TScriptRunner::PrintProperty(const TScriptLine& line) {
    const auto& w = line.words;
    Print(w[1] + " = " + QuoteScriptText(Property(w[1], line.number)));
}

void TScriptRunner::Expect(const TScriptLine& line) {
    const auto& w = line.words;
    std::string actual = Property(w[1], line.number);
    // Both sides are compared as text, so 1 and 1.0 differ.
    if (actual != w[2]) {
        // Printed before the throw because ExpectFailed carries no message; Run only turns it into
        // exit code 1.
        Print("expect failed at line " + std::to_string(line.number) + ": " + w[1] + " = " +
              QuoteScriptText(actual) + ", expected " + QuoteScriptText(w[2]));
        throw ExpectFailed{};
    }
}

// Stands in the command table so that a misplaced signin gets this message and not "unknown
// command". A valid one was already consumed by AnswerSignIn.
void TScriptRunner::SignIn(const TScriptLine& line) {
    Wrong(line.number,
          "signin answers the sign-in window when the host starts: it may only begin the "
          "script");
}

}  // namespace host
