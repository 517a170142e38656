#include "FocusStyle.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOption>

namespace host {

namespace {

// Options are the caller's own objects: the flag is added for the one drawing and taken back.
class KeyboardFocus {
  public:
    explicit KeyboardFocus(const QStyleOption* option)
        : option_(const_cast<QStyleOption*>(option)),
          saved_(option ? option->state : QStyle::State()) {
        if (option_ && (saved_ & QStyle::State_HasFocus))
            option_->state |= QStyle::State_KeyboardFocusChange;
    }
    ~KeyboardFocus() {
        if (option_) option_->state = saved_;
    }
    KeyboardFocus(const KeyboardFocus&) = delete;
    KeyboardFocus& operator=(const KeyboardFocus&) = delete;

  private:
    QStyleOption* option_;
    QStyle::State saved_;
};

}  // namespace

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    KeyboardFocus focus(option);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    KeyboardFocus focus(option);
    QProxyStyle::drawControl(element, option, painter, widget);
}

void FocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    KeyboardFocus focus(option);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void InstallFocusStyle() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (dynamic_cast<FocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new FocusStyle(QStyleFactory::create(QApplication::style()->name())));
}

}  // namespace host
