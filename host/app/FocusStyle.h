#pragma once
// The application's style: the platform's own, with the focus drawn plainly on whatever control
// has it, and every text legible.
// - Qt's Fusion style draws a button's or a list's focus only after a Tab from Qt's own focus
//   chain, which the host's Tab handling and clicks never are, and then as a faint 1 px line: the
//   focused widget gets a 2 px ring of kFocusColor around it (a QFocusFrame that follows the
//   focus), a pixel away from it, at least 3:1 against the colours on both sides of it.
// - Disabled and placeholder texts are drawn in a grey that reaches 4.5:1 on the light
//   backgrounds, not in the platform's faint one.
#include <QColor>
#include <QProxyStyle>

namespace host {

inline const QColor kFocusColor{0x0b, 0x3d, 0x91};
constexpr int kFocusWidth = 2;
constexpr int kFocusGap = 1;  // between the ring and the widget

class FocusStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QPalette standardPalette() const override;
    void polish(QPalette& palette) override;
};

// Puts the style on the running application, over the style it has, with the focus ring
// following the focus; safe to call again.
void InstallFocusStyle();

}  // namespace host
