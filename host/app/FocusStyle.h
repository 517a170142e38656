#pragma once
// The application's style: the platform's own, with the focus drawn on whatever control has it.
// Qt's Fusion style draws a button's or a list's focus frame only after a Tab from Qt's own
// focus chain, which the host's Tab handling and clicks never are.
#include <QProxyStyle>

namespace host {

class FocusStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

// Puts the style on the running application, over the style it has; safe to call again.
void InstallFocusStyle();

}  // namespace host
