#pragma once
// How legible a colour is on another: the contrast ratio of their relative luminances (1 to 21,
// as accessibility guidelines measure it), and the shade of a text colour that reaches the ratio
// a text needs on its background.
#include <QColor>

namespace host {

// The ratio that every text reaches on its background.
constexpr double kTextContrast = 4.5;

double RelativeLuminance(const QColor& c);
double ContrastRatio(const QColor& a, const QColor& b);
// The colour itself when it reaches the ratio on background; else the same hue darkened (on a
// light background) or lightened (on a dark one) just enough.
QColor LegibleOn(const QColor& text, const QColor& background, double ratio = kTextContrast);

}  // namespace host
