#include "Contrast.h"

#include <cmath>

namespace host {

namespace {
double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
}  // namespace

double RelativeLuminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor LegibleOn(const QColor& text, const QColor& background, double ratio) {
    if (ContrastRatio(text, background) >= ratio) return text;
    // A little beyond: anti-aliasing softens even a stroke's core by a shade.
    ratio += 0.2;
    const bool darken = RelativeLuminance(background) > 0.18;
    const QColor target = darken ? QColor(Qt::black) : QColor(Qt::white);
    // The mix toward black (or white) is monotonic in luminance: halve the interval.
    double lo = 0, hi = 1;
    auto mix = [&](double t) {
        const QColor a = text.toRgb();
        return QColor::fromRgbF(static_cast<float>(a.redF() + (target.redF() - a.redF()) * t),
                                static_cast<float>(a.greenF() + (target.greenF() - a.greenF()) * t),
                                static_cast<float>(a.blueF() + (target.blueF() - a.blueF()) * t));
    };
    for (int i = 0; i < 20; ++i) {
        const double mid = (lo + hi) / 2;
        (ContrastRatio(mix(mid), background) >= ratio ? hi : lo) = mid;
    }
    // Rounded to whole channels, the shade must still reach the ratio.
    QColor shade = mix(hi);
    for (double t = hi; ContrastRatio(shade, background) < ratio && t < 1;
         t = std::min(1.0, t + 0.01))
        shade = mix(t);
    return shade.toRgb();
}

}  // namespace host
