#include "Focus.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "Control.h"
#include "Form.h"
#include "host/runtime/Guard.h"

namespace host {

namespace {
// The control whose exit handler is running: moves it makes do not run its exit again.
TWinControl* g_exiting = nullptr;

// Every control that can take the focus, in tab order: Tab goes on from the focused control's
// place even when Tab itself would not stop there.
void CollectFocusable(const TWinControl* parent, std::vector<TWinControl*>& out) {
    for (TWinControl* c : parent->TabList()) {
        if (!c->Visible() || !c->Enabled()) continue;
        if (c->CanFocus()) out.push_back(c);
        CollectFocusable(c, out);
    }
}
}  // namespace

TWinControl* FocusControlOf(const QWidget* w) {
    for (TControl* c = TControl::FromWidget(w); c; c = c->Parent())
        if (auto* wc = dynamic_cast<TWinControl*>(c)) return wc;
    return nullptr;
}

TWinControl* FocusedControl() {
    return FocusControlOf(QApplication::focusWidget());
}

void MoveFocus(TWinControl* target) {
    if (!target || !target->CanFocus()) return;
    TWinControl* current = FocusedControl();
    if (current == target) {
        target->Widget()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (current && current != g_exiting && current->ParentForm() == target->ParentForm()) {
        TWinControl* outer = g_exiting;
        g_exiting = current;
        try {
            current->DoExit();
        } catch (...) {
            g_exiting = outer;
            throw;
        }
        g_exiting = outer;
        if (FocusedControl() != current) return;  // the handler moved the focus itself
        if (!target->CanFocus()) return;
    }
    target->Widget()->setFocus(Qt::OtherFocusReason);
}

TWinControl* NextTabControl(TWinControl* current, bool forward) {
    TForm* form = current ? current->ParentForm() : nullptr;
    if (!form) return nullptr;
    std::vector<TWinControl*> list;
    CollectFocusable(form, list);
    std::size_t n = list.size();
    auto it = std::find(list.begin(), list.end(), current);
    std::size_t i =
        it == list.end() ? (forward ? n - 1 : 0) : static_cast<std::size_t>(it - list.begin());
    for (std::size_t step = 1; step <= n; ++step) {
        TWinControl* c = list[forward ? (i + step) % n : (i + n - step) % n];
        if (c->TabStop()) return c;
    }
    return nullptr;
}

bool HandleTabKey(bool backward) {
    TWinControl* current = FocusedControl();
    if (!current || !current->ParentForm()) return false;
    TWinControl* next = NextTabControl(current, !backward);
    if (next && next != current) Guarded([&] { MoveFocus(next); });
    return true;
}

bool HandleMousePress(QWidget* receiver) {
    QWidget* w = receiver;
    while (w && !(w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) && !w->isWindow()))
        w = w->isWindow() ? nullptr : w->parentWidget();
    if (!w) return false;
    TWinControl* target = FocusControlOf(w);
    TWinControl* current = FocusedControl();
    if (!target || !current || target == current || g_exiting) return false;
    if (target->ParentForm() != current->ParentForm()) return false;
    bool failed = false;
    Guarded([&] {
        try {
            MoveFocus(target);
        } catch (...) {
            failed = true;
            throw;
        }
    });
    // A cancelled move swallows the press, so the click does not give the focus after all.
    return failed || FocusedControl() != target;
}

}  // namespace host
