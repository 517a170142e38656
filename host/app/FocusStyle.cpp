#include "FocusStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

#include "host/controls/Contrast.h"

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

// Disabled and placeholder texts legible on every background a text stands on; a highlight dark
// enough for the text on it.
void MakeQuietTextsLegible(QPalette& palette) {
    QColor grey(0x5c, 0x5c, 0x5c);
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::ToolTipBase})
        grey = LegibleOn(grey, palette.color(QPalette::Disabled, role));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, grey);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::PlaceholderText, grey);
        // A selected row, a calendar's day and its heading: their text on the highlight, with room
        // for the thin strokes of small digits, which never reach the text's full colour.
        palette.setColor(group, QPalette::Highlight,
                         LegibleOn(palette.color(group, QPalette::Highlight),
                                   palette.color(group, QPalette::HighlightedText), 6.0));
    }
}

// The widgets a person types into or presses: what the focus ring goes around.
bool TakesTheRing(const QWidget* w) {
    return w && !w->isWindow() &&
           (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w) ||
            qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
            qobject_cast<const QAbstractSpinBox*>(w));
}

QPointer<QFocusFrame> g_ring;

void RingAround(QWidget* w) {
    if (!TakesTheRing(w)) {
        if (g_ring) g_ring->setWidget(nullptr);
        return;
    }
    // A line edit inside a spin box, a combo box or a field of its own (a date with its calendar
    // button): the ring goes around the whole box.
    if (QWidget* box = w->parentWidget(); qobject_cast<QLineEdit*>(w) && box &&
                                          (qobject_cast<QAbstractSpinBox*>(box) ||
                                           qobject_cast<QComboBox*>(box) || box->focusProxy() == w))
        w = box;
    if (!g_ring) g_ring = new QFocusFrame;
    g_ring->setWidget(w);
    g_ring->show();
}

}  // namespace

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    KeyboardFocus focus(option);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == CE_FocusFrame) {
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(kFocusColor);
        // The ring is the frame's outer kFocusWidth pixels; its margins leave a gap of the
        // background between it and the widget, whose own frame may be coloured, so that the ring
        // stands out against the background on both its sides.
        const QRect outer = option->rect;
        const QRect inner = outer.adjusted(kFocusWidth, kFocusWidth, -kFocusWidth, -kFocusWidth);
        painter->drawRect(outer.x(), outer.y(), outer.width(), kFocusWidth);
        painter->drawRect(outer.x(), inner.bottom() + 1, outer.width(), kFocusWidth);
        painter->drawRect(outer.x(), inner.y(), kFocusWidth, inner.height());
        painter->drawRect(inner.right() + 1, inner.y(), kFocusWidth, inner.height());
        painter->restore();
        return;
    }
    KeyboardFocus focus(option);
    QProxyStyle::drawControl(element, option, painter, widget);
}

void FocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    KeyboardFocus focus(option);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int FocusStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const {
    // The ring lies just outside the focused widget's own frame.
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
        return kFocusWidth + kFocusGap;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int FocusStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    if (hint == SH_FocusFrame_AboveWidget) return 1;
    if (hint == SH_FocusFrame_Mask) {
        // Only the ring itself is the frame's: what it surrounds shows through untouched.
        if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData)) {
            const QRect r = option->rect;
            mask->region = QRegion(r).subtracted(
                QRegion(r.adjusted(kFocusWidth, kFocusWidth, -kFocusWidth, -kFocusWidth)));
        }
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QPalette FocusStyle::standardPalette() const {
    QPalette palette = QProxyStyle::standardPalette();
    MakeQuietTextsLegible(palette);
    return palette;
}

void FocusStyle::polish(QPalette& palette) {
    QProxyStyle::polish(palette);
    MakeQuietTextsLegible(palette);
}

void InstallFocusStyle() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (dynamic_cast<FocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new FocusStyle(QStyleFactory::create(QApplication::style()->name())));
    QObject::connect(app, &QApplication::focusChanged, app,
                     [](QWidget*, QWidget* now) { RingAround(now); });
}

}  // namespace host
