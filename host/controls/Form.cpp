/*
 * Gives a form its window and turns window events into the form's own events. Loaded() binds the
 * components, then EnsureWindow() puts the widget into an MDI child window or makes it a top-level
 * one; until then the size and border setters only store their values. Activation, closing and
 * minimizing come back through FormWidget and the MDI area. All forms share g_activeForm, which
 * decides whether OnActivate runs. DoCreate() has to be followed by CreationDone(), or activations
 * stay held back.
 */
#include "Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QPointer>

#include "Accessible.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Guard.h"

namespace host {

namespace {

// Turns null by itself when the area is destroyed, so a check for null is enough before using it.
QPointer<QMdiArea> g_area;
// The form that was last made active: activation runs only when another form takes its place.
TForm* g_activeForm = nullptr;

class FormWidget : public QWidget {
  public:
    explicit FormWidget(TForm* form) : form_(form) {}

  protected:
    // Runs for MDI children too: a closing subwindow first asks its inner widget to close, and
    // stays open when that widget ignores the event.
    void closeEvent(QCloseEvent* e) override {
        if (form_->HandleCloseRequest())
            e->accept();
        else
            e->ignore();
    }
    void changeEvent(QEvent* e) override {
        // The isWindow() test leaves out MDI children, whose activation arrives through the area's
        // subWindowActivated signal.
        if (e->type() == QEvent::ActivationChange && isWindow() && isActiveWindow())
            form_->WindowActivated();
        if (e->type() == QEvent::WindowStateChange && isWindow()) {
            auto* se = static_cast<QWindowStateChangeEvent*>(e);
            form_->WindowStateChanged(se->oldState() & Qt::WindowMinimized,
                                      windowState() & Qt::WindowMinimized);
        }
        QWidget::changeEvent(e);
    }

  private:
    TForm* form_;
};

TForm* FormOfSubWindow(QMdiSubWindow* w) {
    return w ? dynamic_cast<TForm*>(TControl::FromWidget(w->widget())) : nullptr;
}

}  // namespace

// The widget receives this before the form is fully built, and its constructor only stores the
// pointer.
TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWidget(this)) {
    widget_->setFocusPolicy(Qt::NoFocus);
    visible_ = false;
    color_ = clBtnFace;
    parentFont_ = false;
    ApplyFont();
    ApplyPalette();
}

// The handler runs guarded because an exception must not leave a destructor.
TForm::~TForm() {
    if (g_activeForm == this) g_activeForm = nullptr;
    if (OnDestroy) Guarded([&] { OnDestroy(this); });
    if (sub_) {
        // Takes the form's widget out first; otherwise deleting the subwindow would delete its
        // child widget as well.
        sub_->setWidget(nullptr);
        delete sub_.data();
    }
}

void TForm::SetMdiArea(QMdiArea* area) {
    if (g_area) QObject::disconnect(g_area, nullptr, nullptr, nullptr);
    g_area = area;
    if (!area) return;
    QObject::connect(area, &QMdiArea::subWindowActivated, area, [](QMdiSubWindow* w) {
        // A null window means the main window lost activation (a message box opened): the
        // active child stays what it was.
        if (TForm* f = FormOfSubWindow(w)) f->WindowActivated();
    });
}

QMdiArea* TForm::MdiArea() {
    return g_area;
}

// Before EnsureWindow() has run, this is the bare widget even for an MDI child.
QWidget* TForm::Window() const {
    if (sub_) return sub_;
    return widget_;
}

// Reads the form style once: a style set after the subwindow exists changes nothing here. An
// fsMDIChild form without an MDI area gets a window of its own.
void TForm::EnsureWindow() {
    if (sub_ || !widget_) return;
    if (formStyle_ == TFormStyle::fsMDIChild && g_area) {
        sub_ = new QMdiSubWindow(nullptr);
        // Closing must not delete the subwindow: a form closed with caHide can be shown again, and
        // the destructor deletes the subwindow itself.
        sub_->setAttribute(Qt::WA_DeleteOnClose, false);
        sub_->setWidget(widget_);
        g_area->addSubWindow(sub_);
        QObject::connect(
            sub_, &QMdiSubWindow::windowStateChanged, sub_,
            [this](Qt::WindowStates oldState, Qt::WindowStates newState) {
                // Only the step into the maximized state counts. The way back to normal is queued,
                // so that it runs after the state change now in progress has finished.
                if ((newState & Qt::WindowMaximized) && !(oldState & Qt::WindowMaximized) &&
                    FixedSize() && !maximizeAsked_)
                    QMetaObject::invokeMethod(
                        sub_,
                        [sub = QPointer<QMdiSubWindow>(sub_)] {
                            // When the queued call runs, the subwindow may already be deleted or
                            // no longer maximized.
                            if (sub && sub->isMaximized()) sub->showNormal();
                        },
                        Qt::QueuedConnection);
                // The permission ends with the maximized state, so a later maximizing needs a new
                // SetWindowState() call.
                if (!(newState & Qt::WindowMaximized)) maximizeAsked_ = false;
                WindowStateChanged(oldState & Qt::WindowMinimized, newState & Qt::WindowMinimized);
            });
    } else {
        // Changing a window flag hides the widget, so this has to come before Loaded() shows the
        // form.
        widget_->setWindowFlag(Qt::Window, true);
    }
    ApplyCaption();
    ApplyFrame();
}

bool TForm::FixedSize() const {
    return borderStyle_ == TFormBorderStyle::bsSingle || borderStyle_ == TFormBorderStyle::bsDialog;
}

void TForm::ApplyFrame() {
    // The client widget gets its size first, because the subwindow works out its own size, with
    // title bar and frame, from it.
    widget_->setFixedSize(width_, height_);
    if (sub_) {
        sub_->adjustSize();
        if (FixedSize()) sub_->setFixedSize(sub_->sizeHint());
        sub_->move(left_, top_);
    } else if (widget_->isWindow()) {
        widget_->move(left_, top_);
    }
}

void TForm::ApplyCaption() {
    QString t = QString::fromStdString(caption_);
    widget_->setWindowTitle(t);
    if (sub_) sub_->setWindowTitle(t);
}

void TForm::SetBorderStyle(TFormBorderStyle b) {
    borderStyle_ = b;
    if (loaded_) ApplyFrame();
}

void TForm::SetClientWidth(int w) {
    width_ = w;
    if (loaded_) ApplyFrame();
    AlignControls();
}

void TForm::SetClientHeight(int h) {
    height_ = h;
    if (loaded_) ApplyFrame();
    AlignControls();
}

void TForm::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (loaded_) ApplyFrame();
    AlignControls();
}

void TForm::Loaded() {
    TComponentBinder binder(*this);
    PublishComponents(binder);
    // Must be set before the Show() below, which would otherwise call Loaded() again without end.
    loaded_ = true;
    NameForScreenReaders(*this);
    EnsureWindow();
    AlignControls();
    if (visible_) Show();
}

// Before loading, this only records the wish, and Loaded() acts on it. OnShow is not guarded here,
// so what it throws reaches the caller.
void TForm::SetVisible(bool v) {
    visible_ = v;
    if (!loaded_) return;
    if (v) {
        Window()->show();
        if (OnShow) OnShow(this);
    } else {
        Window()->hide();
    }
}

void TForm::Show() {
    if (!loaded_) Loaded();
    SetVisible(true);
    BringToFront();
}

void TForm::BringToFront() {
    if (sub_ && g_area) {
        g_area->setActiveSubWindow(sub_);
        sub_->raise();
    } else {
        widget_->raise();
        widget_->activateWindow();
    }
}

TWindowState TForm::WindowState() const {
    Qt::WindowStates s = Window()->windowState();
    // Tested first because a window minimized from the maximized state carries both flags: it
    // counts as minimized.
    if (s & Qt::WindowMinimized) return TWindowState::wsMinimized;
    if (s & Qt::WindowMaximized) return TWindowState::wsMaximized;
    return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState s) {
    // The subwindow has to exist first, or the state would go to the bare widget.
    if (!loaded_) Loaded();
    QWidget* w = Window();
    // Set before showMaximized(), whose state change reaches the handler in EnsureWindow();
    // without it a fixed-size form would be sent back to normal.
    maximizeAsked_ = s == TWindowState::wsMaximized;
    switch (s) {
        case TWindowState::wsMinimized:
            w->showMinimized();
            break;
        case TWindowState::wsMaximized:
            w->showMaximized();
            break;
        default:
            // showNormal() also shows a hidden window, so a form already in the normal state is
            // left as it is.
            if (WindowState() != TWindowState::wsNormal) w->showNormal();
            break;
    }
}

bool TForm::Active() const {
    return g_activeForm == this;
}

// Walks up from the focused widget to the nearest windowed control, so focus in an inner editor
// reports the control around it. Null when the focus is outside the form or on the form itself.
TWinControl* TForm::ActiveControl() const {
    QWidget* f = QApplication::focusWidget();
    if (!f || !widget_->isAncestorOf(f)) return nullptr;
    for (TControl* c = TControl::FromWidget(f); c; c = c->Parent())
        if (auto* w = dynamic_cast<TWinControl*>(c)) return w == this ? nullptr : w;
    return nullptr;
}

void TForm::Close() {
    if (sub_)
        sub_->close();
    else
        widget_->close();
}

// Deletion waits for the event loop, so a handler of this form can call it and still return
// through a living object. A second call does nothing, which keeps the deletion from being queued
// twice.
void TForm::Release() {
    if (released_) return;
    released_ = true;
    if (g_activeForm == this) g_activeForm = nullptr;
    // Whoever frees the form first (its owner, at the end of the application) wins; the queued
    // deletion then finds it gone.
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        qApp,
        [this, alive] {
            // alive_ dies with the form, so an expired pointer means that this is already gone and
            // must not be touched.
            if (!alive.expired()) delete this;
        },
        Qt::QueuedConnection);
}

// Returns true when the window may close. The default action, minimizing for an MDI child and
// hiding for other forms, stands unless OnClose changes it; a form already released closes without
// asking OnClose again.
bool TForm::HandleCloseRequest() {
    if (released_) return true;
    TCloseAction action =
        formStyle_ == TFormStyle::fsMDIChild ? TCloseAction::caMinimize : TCloseAction::caHide;
    bool failed = false;
    if (OnClose) {
        Guarded([&] {
            try {
                OnClose(this, action);
            } catch (...) {
                // Remembers the failure for the check below, while the rethrow still hands the
                // exception to Guarded. A handler that throws keeps the window open.
                failed = true;
                throw;
            }
        });
    }
    if (failed) return false;
    switch (action) {
        case TCloseAction::caNone:
            return false;
        case TCloseAction::caMinimize:
            SetWindowState(TWindowState::wsMinimized);
            // The close is refused because the window stays, only minimized.
            return false;
        // The window closes now and the form is deleted later: deleting it here would destroy the
        // widget whose closeEvent is still running.
        case TCloseAction::caFree:
            visible_ = false;
            if (g_activeForm == this) g_activeForm = nullptr;
            Release();
            return true;
        default:
            visible_ = false;
            return true;
    }
}

void TForm::WindowActivated() {
    if (g_activeForm == this || released_) return;
    // Recorded even before creation is done, so that CreationDone() can tell whether this form is
    // still the active one.
    g_activeForm = this;
    if (!created_) {
        pendingActivate_ = true;
        return;
    }
    if (OnActivate) Guarded([&] { OnActivate(this); });
}

void TForm::WindowStateChanged(bool wasMinimized, bool isMinimized) {
    // Forgetting the form here makes its restoration count as a new activation, so OnActivate runs
    // again.
    if (isMinimized && g_activeForm == this) g_activeForm = nullptr;
    if (wasMinimized && !isMinimized) {
        // A window that stayed the active one while minimized may give no activation signal when
        // restored, so this asks directly. If a signal came first, WindowActivated() returns early
        // and OnActivate runs once.
        bool activeChild =
            sub_ ? (g_area && g_area->activeSubWindow() == sub_) : widget_->isActiveWindow();
        if (activeChild) WindowActivated();
    }
}

// Not guarded: an exception from the creation handler goes on to the caller.
void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::CreationDone() {
    created_ = true;
    // The creation handler may have changed captions.
    NameForScreenReaders(*this);
    if (pendingActivate_) {
        pendingActivate_ = false;
        // An activation held back during creation is dropped if another form has become active
        // since.
        if (g_activeForm == this && OnActivate) Guarded([&] { OnActivate(this); });
    }
}

void DefineFormProperties(TPropertyTable& t) {
    using namespace prop;
    Enum<TForm, TFormBorderStyle>(t, "BorderStyle",
                                  {{"bsNone", TFormBorderStyle::bsNone},
                                   {"bsSingle", TFormBorderStyle::bsSingle},
                                   {"bsSizeable", TFormBorderStyle::bsSizeable},
                                   {"bsDialog", TFormBorderStyle::bsDialog},
                                   {"bsToolWindow", TFormBorderStyle::bsToolWindow},
                                   {"bsSizeToolWin", TFormBorderStyle::bsSizeToolWin}},
                                  [](TForm& f, TFormBorderStyle b) { f.SetBorderStyle(b); });
    // Only stored; it takes effect when EnsureWindow() builds the window.
    Enum<TForm, TFormStyle>(t, "FormStyle",
                            {{"fsNormal", TFormStyle::fsNormal},
                             {"fsMDIChild", TFormStyle::fsMDIChild},
                             {"fsMDIForm", TFormStyle::fsMDIForm},
                             {"fsStayOnTop", TFormStyle::fsStayOnTop}},
                            [](TForm& f, TFormStyle s) { f.SetFormStyle(s); });
    Enum<TForm, TPosition>(t, "Position",
                           {{"poDesigned", TPosition::poDesigned},
                            {"poDefault", TPosition::poDefault},
                            {"poScreenCenter", TPosition::poScreenCenter},
                            {"poMainFormCenter", TPosition::poMainFormCenter}},
                           [](TForm& f, TPosition p) { f.SetPosition(p); });
    Int<TForm>(t, "ClientWidth", &TForm::ClientWidth, [](TForm& f, int v) { f.SetClientWidth(v); });
    Int<TForm>(t, "ClientHeight", &TForm::ClientHeight,
               [](TForm& f, int v) { f.SetClientHeight(v); });
    Str<TForm>(t, "HelpFile", &TForm::HelpFile,
               [](TForm& f, const std::string& v) { f.HelpFile = v; });
    ReadOnly<TForm>(t, "WindowState",
                    [](const TForm& f) { return WindowStateToString(f.WindowState()); });
    ReadOnly<TForm>(t, "Caption", [](const TForm& f) { return f.caption_; });
    // Where the window is once shown; where the description puts it until then.
    ReadOnly<TForm>(t, "Left", [](const TForm& f) {
        return std::to_string(f.loaded_ ? f.Window()->x() : f.left_);
    });
    ReadOnly<TForm>(t, "Top", [](const TForm& f) {
        return std::to_string(f.loaded_ ? f.Window()->y() : f.top_);
    });
    ReadOnly<TForm>(t, "HelpContext",
                    [](const TForm& f) { return std::to_string(f.HelpContext()); });
    ReadOnly<TForm>(t, "Active", [](const TForm& f) { return f.Active() ? "true" : "false"; });
    Int<TForm>(t, "PixelsPerInch", [](TForm& f, int v) { f.PixelsPerInch = v; });
    Int<TForm>(t, "TextHeight", [](TForm& f, int v) { f.TextHeight = v; });
    Event<TForm, void(TObject*)>(t, "OnCreate",
                                 [](TForm& f, TNotifyEvent h) { f.OnCreate = std::move(h); });
    Event<TForm, void(TObject*)>(t, "OnActivate",
                                 [](TForm& f, TNotifyEvent h) { f.OnActivate = std::move(h); });
    Event<TForm, void(TObject*)>(t, "OnShow",
                                 [](TForm& f, TNotifyEvent h) { f.OnShow = std::move(h); });
    Event<TForm, void(TObject*)>(t, "OnDestroy",
                                 [](TForm& f, TNotifyEvent h) { f.OnDestroy = std::move(h); });
    // The handler gets the action by reference: setting it to caNone keeps the window open,
    // setting it to caFree releases the form.
    Event<TForm, void(TObject*, TCloseAction&)>(
        t, "OnClose", [](TForm& f, TCloseEvent h) { f.OnClose = std::move(h); });
}

}  // namespace host
