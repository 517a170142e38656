/*
 * Builds panels and bevels on QFrame: each setter stores its value and works out the whole frame
 * style again from the stored fields. For a panel, bevels and border width also shrink the area
 * its children share, so every such change aligns them again. The caption and colours take the
 * path of the base control, with the panel's own widget drawing the text. The registration at the
 * end makes both classes available by name, with their properties leading to these setters.
 */
#include "ExtCtrls.h"

#include <QFrame>
#include <QPainter>

#include "host/runtime/ClassRegistry.h"

namespace host {

namespace {
// A panel draws its caption centred, as a plain frame does not.
class PanelWidget : public QFrame {
  public:
    // A copy of the control's caption, kept current by TPanel::ApplyCaption, since the widget does
    // not know its control.
    QString caption;

  protected:
    void paintEvent(QPaintEvent* e) override {
        // The frame is drawn first and the text over it. A caption of spaces alone draws nothing.
        QFrame::paintEvent(e);
        if (caption.trimmed().isEmpty()) return;
        QPainter p(this);
        // The palette's colour is the one ApplyPalette has already adjusted for contrast, so the
        // caption stays legible on the panel.
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect(), Qt::AlignCenter, caption);
    }
};
}  // namespace

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new PanelWidget) {
    // With this policy CanFocus is false for the panel itself, while its children can still take
    // the focus.
    widget_->setFocusPolicy(Qt::NoFocus);
    // Without this Qt would not paint the panel's own background, and its colour would not show.
    widget_->setAutoFillBackground(true);
    // The default size goes to the fields only; the widget gets it when SetParent applies the
    // geometry.
    width_ = 185;
    height_ = 41;
    ApplyBevel();
    ApplyPalette();
}

void TPanel::SetBevelOuter(TBevelCut b) {
    outer_ = b;
    ApplyBevel();
}

void TPanel::SetBevelInner(TBevelCut b) {
    inner_ = b;
    ApplyBevel();
}

void TPanel::SetBorderWidth(int w) {
    borderWidth_ = w;
    ApplyBevel();
}

// One frame stands for both bevels: the outer one when it has a cut, else the inner one. A cut
// other than bvNone and bvLowered, so bvSpace too, is drawn raised.
void TPanel::ApplyBevel() {
    auto* f = static_cast<QFrame*>(widget_.data());
    TBevelCut cut = outer_ != TBevelCut::bvNone ? outer_ : inner_;
    if (cut == TBevelCut::bvNone) {
        f->setFrameStyle(QFrame::NoFrame);
    } else {
        f->setFrameStyle(QFrame::Panel |
                         (cut == TBevelCut::bvLowered ? QFrame::Sunken : QFrame::Raised));
        f->setLineWidth(1);
    }
    // The inset may have changed, so aligned children must be placed again.
    AlignControls();
}

// Each bevel present takes one pixel and the border width is added on every side: a 185 by 41
// panel with border width 2 and only an outer bevel has an inset of 3, leaving 179 by 35 at (3,
// 3). A panel smaller than its insets gives an empty area, not a negative one.
QRect TPanel::ClientRect() const {
    int inset = borderWidth_ + (outer_ != TBevelCut::bvNone ? 1 : 0) +
                (inner_ != TBevelCut::bvNone ? 1 : 0);
    return QRect(inset, inset, std::max(0, width_ - 2 * inset), std::max(0, height_ - 2 * inset));
}

void TPanel::ApplyCaption() {
    // The cast holds because the constructor always makes a PanelWidget. Setting a plain field
    // paints nothing, hence the update.
    static_cast<PanelWidget*>(widget_.data())->caption = QString::fromStdString(caption_);
    widget_->update();
}

void TPanel::ApplyPalette() {
    TControl::ApplyPalette();
    // A disabled panel keeps its face: only what lies on it shows whether it takes input.
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::Disabled, QPalette::Window, ToQColor(color_));
    widget_->setPalette(pal);
}

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner, new QFrame) {
    width_ = 50;
    height_ = 50;
    Apply();
}

void TBevel::SetShape(TBevelShape s) {
    shape_ = s;
    Apply();
}

void TBevel::SetStyle(TBevelCut s) {
    style_ = s;
    Apply();
}

void TBevel::Apply() {
    auto* f = static_cast<QFrame*>(widget_.data());
    // Only bvRaised is drawn raised; the other cuts, bvNone among them, give a sunken line.
    // bsSpacer draws nothing whatever the style.
    int shadow = style_ == TBevelCut::bvRaised ? QFrame::Raised : QFrame::Sunken;
    switch (shape_) {
        case TBevelShape::bsTopLine:
        case TBevelShape::bsBottomLine:
            f->setFrameStyle(QFrame::HLine | shadow);
            break;
        case TBevelShape::bsLeftLine:
        case TBevelShape::bsRightLine:
            f->setFrameStyle(QFrame::VLine | shadow);
            break;
        case TBevelShape::bsSpacer:
            f->setFrameStyle(QFrame::NoFrame);
            break;
        default:
            f->setFrameStyle(QFrame::Box | shadow);
            break;
    }
}

void RegisterExtControlClasses() {
    using namespace prop;
    // Static, so that the lambdas below can use it without capturing it and it still exists if
    // they run after this function has returned.
    static const std::map<std::string, TBevelCut> cuts = {{"bvNone", TBevelCut::bvNone},
                                                          {"bvLowered", TBevelCut::bvLowered},
                                                          {"bvRaised", TBevelCut::bvRaised},
                                                          {"bvSpace", TBevelCut::bvSpace}};
    auto& r = TClassRegistry::Instance();
    r.Register(
        "TPanel", "TWinControl", [](TComponent* o) { return new TPanel(o); },
        [](TPropertyTable& t) {
            // Each setter works from all three stored values, so these properties may come in any
            // order.
            Enum<TPanel, TBevelCut>(t, "BevelOuter", cuts,
                                    [](TPanel& p, TBevelCut b) { p.SetBevelOuter(b); });
            Enum<TPanel, TBevelCut>(t, "BevelInner", cuts,
                                    [](TPanel& p, TBevelCut b) { p.SetBevelInner(b); });
            Int<TPanel>(t, "BorderWidth", [](TPanel& p, int v) { p.SetBorderWidth(v); });
        });
    r.Register(
        "TBevel", "TGraphicControl", [](TComponent* o) { return new TBevel(o); },
        [](TPropertyTable& t) {
            Enum<TBevel, TBevelShape>(t, "Shape",
                                      {{"bsBox", TBevelShape::bsBox},
                                       {"bsFrame", TBevelShape::bsFrame},
                                       {"bsTopLine", TBevelShape::bsTopLine},
                                       {"bsBottomLine", TBevelShape::bsBottomLine},
                                       {"bsLeftLine", TBevelShape::bsLeftLine},
                                       {"bsRightLine", TBevelShape::bsRightLine},
                                       {"bsSpacer", TBevelShape::bsSpacer}},
                                      [](TBevel& b, TBevelShape s) { b.SetShape(s); });
            Enum<TBevel, TBevelCut>(t, "Style", cuts,
                                    [](TBevel& b, TBevelCut s) { b.SetStyle(s); });
        });
}

}  // namespace host
