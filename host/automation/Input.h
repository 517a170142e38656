#pragma once
// What a person's keyboard and mouse send, as Qt's own events: each key press and release and
// each button press and release goes through the application's notify, so the host's focus
// machinery (the exit run before the focus moves), shortcuts and Tab moves meet it as they meet
// a person's.
#include <QPoint>
#include <QString>
#include <Qt>

class QWidget;

namespace host {

// The widget a person's next key reaches: a keyboard grab, an open popup, the focus, else the
// active window (none: the key goes nowhere).
QWidget* KeyboardTarget();
// Presses and releases KEY with MODS held (their own keys pressed first and released last), on
// the widget that has the keyboard at each event. TEXT is what the key types (empty: the text
// a plain keyboard gives the key).
void PressKey(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier,
              const QString& text = QString());
// Types one character as a keyboard layout sends it: its key, with the character as its text.
void TypeCharacter(const QString& character);
// A left click on TARGET at POS (its centre when POS is left out); the press gives the focus as
// Qt gives it to a person's click.
void ClickAt(QWidget* target, QPoint pos = QPoint(-1, -1));
// Waits up to MS milliseconds, running events, for WINDOW to become the active window.
bool WaitForActive(QWidget* window, int ms);

}  // namespace host
