#include "Input.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace host {

namespace {

// The text a plain keyboard gives a key that is not a character of its own.
QString KeyText(Qt::Key key, Qt::KeyboardModifiers mods) {
    switch (key) {
        case Qt::Key_Tab:
            return QStringLiteral("\t");
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QStringLiteral("\r");
        case Qt::Key_Escape:
            return QStringLiteral("\x1b");
        case Qt::Key_Backspace:
            return QStringLiteral("\b");
        case Qt::Key_Delete:
            return QStringLiteral("\x7f");
        default:
            break;
    }
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        const QChar c(static_cast<char16_t>(key));
        return mods & Qt::ShiftModifier ? QString(c) : QString(c).toLower();
    }
    return {};
}

void SendKey(QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text) {
    if (QWidget* target = KeyboardTarget()) {
        QKeyEvent event(type, key, mods, text);
        QCoreApplication::sendEvent(target, &event);
    }
}

// What Qt does for a person's press before the widget sees it: the first widget from the one
// pressed outwards that takes the focus on a click (itself and its focus proxy) gets it; a
// widget that has the focus already keeps it.
void GiveClickFocus(QWidget* pressed, QPoint pos) {
    for (QWidget* w = pressed; w; w = w->parentWidget()) {
        QWidget* proxy = w;
        while (proxy->focusProxy()) proxy = proxy->focusProxy();
        const bool takes = (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus &&
                           (proxy->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus;
        if (w->isEnabled() && w->rect().contains(pos) && takes) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow() || proxy->hasFocus()) return;
        pos += w->pos();
    }
}

// Sees the press it is made for after the application's own handling of it (which may take it
// and move no focus) and before the widget, where Qt gives a person's click the focus.
class ClickFocusFilter : public QObject {
  public:
    explicit ClickFocusFilter(const QMouseEvent* press) : press_(press) {}
    bool eventFilter(QObject* receiver, QEvent* e) override {
        if (e == press_ && receiver->isWidgetType()) {
            press_ = nullptr;
            GiveClickFocus(static_cast<QWidget*>(receiver),
                           static_cast<QMouseEvent*>(e)->position().toPoint());
        }
        return false;
    }

  private:
    const QMouseEvent* press_;
};

}  // namespace

QWidget* KeyboardTarget() {
    if (QWidget* w = QWidget::keyboardGrabber()) return w;
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* w = QApplication::focusWidget()) return w;
    return QApplication::activeWindow();
}

void PressKey(Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
    const QString typed = text.isEmpty() ? KeyText(key, mods) : text;
    // The modifiers' own keys, as a keyboard sends them around the key.
    const std::pair<Qt::KeyboardModifier, Qt::Key> modifierKeys[] = {
        {Qt::ShiftModifier, Qt::Key_Shift},
        {Qt::ControlModifier, Qt::Key_Control},
        {Qt::AltModifier, Qt::Key_Alt}};
    Qt::KeyboardModifiers held;
    for (const auto& [mod, modKey] : modifierKeys)
        if (mods & mod) {
            SendKey(QEvent::KeyPress, modKey, held, QString());
            held |= mod;
        }
    SendKey(QEvent::KeyPress, key, mods, typed);
    SendKey(QEvent::KeyRelease, key, mods, typed);
    for (auto it = std::rbegin(modifierKeys); it != std::rend(modifierKeys); ++it)
        if (mods & it->first) SendKey(QEvent::KeyRelease, it->second, held, QString());
}

void TypeCharacter(const QString& character) {
    // The key of a letter is its capital (Qt::Key_A for "a"); ASCII's other keys are their own
    // code, and a letter beyond ASCII (ç, é, ã) keeps its Latin-1 capital, as layouts send it.
    const QString upper = character.toUpper();
    const auto key = static_cast<Qt::Key>(
        upper.size() == 1 && upper[0].unicode() < 0x100 ? upper[0].unicode() : 0);
    PressKey(key, Qt::NoModifier, character);
}

void ClickAt(QWidget* target, QPoint pos) {
    if (pos == QPoint(-1, -1)) pos = target->rect().center();
    QPointer<QWidget> guard(target);
    const QPointF local(pos), global(target->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    ClickFocusFilter filter(&press);
    qApp->installEventFilter(&filter);
    QCoreApplication::sendEvent(target, &press);
    qApp->removeEventFilter(&filter);
    if (!guard) return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

bool WaitForActive(QWidget* window, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!window->isActiveWindow() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return window->isActiveWindow();
}

}  // namespace host
