#pragma once
// How the focus moves between the controls of a form: the control that loses the focus runs its
// exit event before the next one gets it, whether the move comes from Tab, a click or code.
class QWidget;
class QMouseEvent;

namespace host {

class TWinControl;
class TForm;

// The control that a focused widget belongs to.
TWinControl* FocusControlOf(const QWidget* w);
// The control that has the focus now, or null.
TWinControl* FocusedControl();

// Runs the exit event of the focused control of the same form, then gives target the focus.
// A raising exit handler cancels the move and the exception goes on to the caller; a handler
// that moved the focus itself keeps its move. A target that cannot take the focus is left alone.
void MoveFocus(TWinControl* target);

// The control that Tab (forward) or Shift+Tab would reach from current on its form.
TWinControl* NextTabControl(TWinControl* current, bool forward);

// Called by the application before Qt handles the event. True: the event is consumed.
bool HandleTabKey(bool backward);
bool HandleMousePress(QWidget* receiver);

}  // namespace host
