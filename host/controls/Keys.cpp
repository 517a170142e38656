/*
 * Recognizes the shared keys and, as an event filter on the watched widgets, turns the drop-down
 * key into a call of open_.
 */
#include "Keys.h"

#include <QKeyEvent>
#include <QWidget>

#include "host/runtime/Guard.h"

namespace host {

bool IsDropDownKey(const QKeyEvent& k) {
    // Qt marks keypad keys with a modifier of their own; masking it lets Alt+Down on the keypad
    // match, while Ctrl+F4 still does not.
    const Qt::KeyboardModifiers mods = k.modifiers() & ~Qt::KeypadModifier;
    return (k.key() == Qt::Key_F4 && mods == Qt::NoModifier) ||
           (k.key() == Qt::Key_Down && mods == Qt::AltModifier);
}

bool IsEnterKey(const QKeyEvent& k) {
    const Qt::KeyboardModifiers mods = k.modifiers() & ~Qt::KeypadModifier;
    return (k.key() == Qt::Key_Return || k.key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

DropDownKeys::DropDownKeys(std::function<void()> open, std::function<bool()> allowed)
    : open_(std::move(open)), allowed_(std::move(allowed)) {}

void DropDownKeys::Watch(QWidget* w) {
    if (w) w->installEventFilter(this);
}

void DropDownKeys::Unwatch(QWidget* w) {
    if (w) w->removeEventFilter(this);
}

bool DropDownKeys::eventFilter(QObject* o, QEvent* e) {
    // An empty allowed_ means always allowed.
    if (e->type() == QEvent::KeyPress && IsDropDownKey(*static_cast<QKeyEvent*>(e)) &&
        (!allowed_ || allowed_())) {
        Guarded([&] { open_(); });
        return true;
    }
    return QObject::eventFilter(o, e);
}

}  // namespace host
