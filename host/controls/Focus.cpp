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

void CollectTabStops(const TWinControl* parent, std::vector<TWinControl*>& out) {
    for (TWinControl* c : parent->TabList()) {
        if (!c->Visible() || !c->Enabled()) continue;
        if (c->TabStop() && c->CanFocus()) out.push_back(c);
        CollectTabStops(c, out);
    }
}
}  // namespace

TWinControl* FocusControlOf(const QWidget* w) {
    for (TControl* c = TControl::FromWidget(w); c; c = c->Parent())
        if (auto* wc = dynamic_cast<TWinControl*>(c)) return wc;
    return nullptr;
}

TWinControl* FocusedControl() { return FocusControlOf(QApplication::focusWidget()); }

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
    std::vector<TWinControl*> stops;
    CollectTabStops(form, stops);
    if (stops.empty()) return nullptr;
    auto it = std::find(stops.begin(), stops.end(), current);
    if (it == stops.end()) return forward ? stops.front() : stops.back();
    std::size_t i = static_cast<std::size_t>(it - stops.begin());
    std::size_t n = stops.size();
    return stops[forward ? (i + 1) % n : (i + n - 1) % n];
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
