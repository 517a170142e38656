/*
 * Keeps each control's bounds, colours, font, caption and flags in its own fields and pushes them
 * to the Qt widget it wraps, so the fields, not the widget, are what the getters answer with. A
 * setter stores its value first and then applies it. SetParent ties two trees together, the
 * controls' own lists and Qt's widget tree, and then hands down font, colour, geometry and
 * alignment. Fonts and colours spread from a parent through the children that follow it, and a
 * size change runs alignment down through the children. The property tables at the end lead names
 * from a form description to these same setters.
 */
#include "Control.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>

#include "Contrast.h"
#include "Focus.h"
#include "Form.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Text.h"

namespace host {

namespace {
// The dynamic property that leads from a widget back to its control: set on construction, cleared
// on destruction, read by FromWidget.
const char* kControlProperty = "hostControl";
}

// The widget must not be null. The control owns it from here on and deletes it in its destructor.
TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
    // The number is the address of the TControl part, so it may only be cast back to TControl*, as
    // FromWidget does.
    widget_->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    font_.PixelsPerInch = 96;
}

// Leaves the parent's list first, so that no later alignment or font change reaches a dead
// control. The widget may already be gone, deleted by Qt along with its parent widget; the
// QPointer is null then and nothing is deleted twice.
TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    if (widget_) {
        // Cleared before the delete, so that a lookup made while the widget is being destroyed
        // does not find this half-destroyed control.
        widget_->setProperty(kControlProperty, QVariant());
        delete widget_.data();
    }
}

// The nearest marked widget wins: an inner widget of a composite control has no mark of its own
// and so leads to the control around it.
TControl* TControl::FromWidget(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        QVariant v = w->property(kControlProperty);
        if (v.isValid()) return reinterpret_cast<TControl*>(v.value<quintptr>());
    }
    return nullptr;
}

// The order matters: the widget moves into the new parent and joins its list before it takes font
// and colour, and alignment comes last because it works from the list and the stored sizes.
void TControl::SetParent(TWinControl* parent) {
    if (parent_ == parent) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_) {
        widget_->setParent(parent_->ClientWidget());
        parent_->InsertControl(this);
        if (parentFont_) ParentFontChanged(parent_->Font());
        if (parentColor_) ParentColorChanged(parent_->Color());
        // Qt moves a widget to the origin and hides it when its parent changes, so the stored
        // place and visibility are applied again.
        widget_->setGeometry(left_, top_, width_, height_);
        widget_->setVisible(visible_);
        parent_->AlignControls();
    }
}

// A parent that is not a TWinControl is ignored and the control stays where it is.
void TControl::SetParentComponent(TComponent* parent) {
    if (auto* w = dynamic_cast<TWinControl*>(parent)) SetParent(w);
}

// Climbs to the topmost control; the result is null when that one is not a form, as for a control
// not yet placed on one.
TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->parent_) c = c->parent_;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (widget_) widget_->setGeometry(left, top, width, height);
    // Children first fit the new size. If this control is itself aligned, its parent then places
    // it again and may override what was asked: a first alTop child of a 400 wide parent given
    // (10, 10, 50, 30) ends at (0, 0, 400, 30) and keeps only its height.
    if (auto* self = dynamic_cast<TWinControl*>(this)) self->AlignControls();
    if (align_ != TAlign::alNone && parent_) parent_->AlignControls();
}

void TControl::SetAlign(TAlign a) {
    align_ = a;
    if (parent_) parent_->AlignControls();
}

void TControl::SetVisible(bool v) {
    visible_ = v;
    // Without a parent the widget would open as a window of its own, so showing waits for
    // SetParent, which applies the stored flag. Hiding works at once.
    if (widget_ && (parent_ || !v)) widget_->setVisible(v);
}

void TControl::SetEnabled(bool v) {
    enabled_ = v;
    if (widget_) widget_->setEnabled(v);
    ApplyPalette();
}

void TControl::SetColor(TColor c) {
    color_ = c;
    // A colour of its own ends the following of the parent's; SetParentColor(true) starts it
    // again.
    parentColor_ = false;
    ApplyPalette();
}

void TControl::SetParentColor(bool v) {
    parentColor_ = v;
    if (v && parent_) ParentColorChanged(parent_->Color());
}

// Writes the field directly, since SetColor would clear parentColor_. A child that does not follow
// stops the spread, and its own children keep what they have from it.
void TControl::ParentColorChanged(TColor c) {
    if (!parentColor_) return;
    color_ = c;
    ApplyPalette();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* child : self->controls_) child->ParentColorChanged(c);
}

void TControl::SetFont(const TFont& f) {
    font_ = f;
    parentFont_ = false;
    ApplyFont();
    ApplyPalette();
}

void TControl::SetFontColor(TColor c) {
    TFont f = font_;
    f.Color = c;
    // Goes through the virtual SetFont, so a container hands the new colour on to its children,
    // and parentFont_ is cleared here too.
    SetFont(f);
}

void TControl::SetParentFont(bool v) {
    parentFont_ = v;
    if (v && parent_) ParentFontChanged(parent_->Font());
}

// The same rule as for colours: the font passes down only through an unbroken chain of children
// that follow their parent.
void TControl::ParentFontChanged(const TFont& f) {
    if (!parentFont_) return;
    font_ = f;
    ApplyFont();
    ApplyPalette();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* child : self->controls_) child->ParentFontChanged(f);
}

void TControl::SetHint(const std::string& h) {
    hint_ = h;
    if (widget_) widget_->setToolTip(QString::fromStdString(h));
}

void TControl::SetShowHint(bool v) {
    showHint_ = v;
    parentShowHint_ = false;
}

void TControl::SetCaption(const std::string& c) {
    caption_ = c;
    ApplyCaption();
}

void TControl::Repaint() {
    if (widget_) widget_->repaint();
}

void TControl::DoClick() {
    if (OnClick) OnClick(this);
}

QColor TControl::ToQColor(TColor c) {
    QPalette pal = QApplication::palette();
    // System colours are marked by flag bits and looked up in the application's palette at each
    // call, so a changed palette shows the next time a colour is applied.
    if ((c & clSystemColor) == clSystemColor) {
        switch (c) {
            case clBtnFace:
                return pal.color(QPalette::Button);
            case clWindow:
                return pal.color(QPalette::Base);
            case clWindowText:
                return pal.color(QPalette::Text);
            case clInfoBk:
                return pal.color(QPalette::ToolTipBase);
            case clGrayText:
                return pal.color(QPalette::Disabled, QPalette::Text);
            default:
                return pal.color(QPalette::Window);
        }
    }
    // Red is in the lowest byte, then green, then blue: 0x8040FF gives red 255, green 64 and blue
    // 128.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor TControl::FromQColor(const QColor& c) {
    return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

QFont TControl::ToQFont(const TFont& f) {
    QFont q(QString::fromStdString(f.Name));
    // The sign of the height is dropped, so -11 and 11 both give 11 pixels. Zero becomes 1,
    // because Qt refuses a pixel size below 1.
    q.setPixelSize(std::max(1, f.Height < 0 ? -f.Height : f.Height));
    q.setBold(f.Style.count(fsBold) > 0);
    q.setItalic(f.Style.count(fsItalic) > 0);
    q.setUnderline(f.Style.count(fsUnderline) > 0);
    q.setStrikeOut(f.Style.count(fsStrikeOut) > 0);
    return q;
}

void TControl::ApplyPalette() {
    if (!widget_) return;
    // Starts from the widget's present palette, so roles not set here keep their colours.
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::Window, ToQColor(color_));
    pal.setColor(QPalette::Button, ToQColor(color_));
    // Every text reaches the contrast it needs on its background: a colour that would not (a
    // pure red on white) is drawn in a darker shade of itself.
    const QColor text = LegibleOn(ToQColor(font_.Color), ToQColor(color_));
    // Text is set for the active and inactive groups only; the disabled group keeps its own
    // colour, which is how a disabled control still looks disabled.
    pal.setColor(QPalette::Active, QPalette::WindowText, text);
    pal.setColor(QPalette::Inactive, QPalette::WindowText, text);
    pal.setColor(QPalette::Active, QPalette::ButtonText, text);
    pal.setColor(QPalette::Inactive, QPalette::ButtonText, text);
    widget_->setPalette(pal);
}

void TControl::ApplyFont() {
    if (widget_) widget_->setFont(ToQFont(font_));
}

// ---------------------------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {}

// The children are not deleted here. They only forget this parent, or their destructors would call
// RemoveControl on an object that is gone.
TWinControl::~TWinControl() {
    for (TControl* c : controls_) c->parent_ = nullptr;
}

void TWinControl::InsertControl(TControl* c) {
    controls_.push_back(c);
    // A tab order below zero means none was given: the control goes last, after the windowed
    // siblings already here, so the third one gets 2. An order set earlier is kept.
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->tabOrder_ < 0) {
        int n = 0;
        for (TControl* o : controls_)
            if (o != c && dynamic_cast<TWinControl*>(o)) ++n;
        w->tabOrder_ = n;
    }
}

// Leaves c->parent_ as it is; SetParent sets it right after this call.
void TWinControl::RemoveControl(TControl* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

void TWinControl::SetTabOrder(int v) {
    tabOrder_ = v;
}

// Includes hidden children and those with TabStop off, so a caller that moves the focus must still
// test them. SetTabOrder does not renumber siblings; the stable sort keeps equal numbers in the
// order of insertion.
std::vector<TWinControl*> TWinControl::TabList() const {
    std::vector<TWinControl*> list;
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) list.push_back(w);
    std::stable_sort(list.begin(), list.end(),
                     [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
    return list;
}

// Asks the controls' own flags up to the topmost parent rather than Qt's visibility, so the answer
// does not depend on whether the window is on screen.
bool TWinControl::CanFocus() const {
    if (!widget_ || widget_->focusPolicy() == Qt::NoFocus) return false;
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->visible_ || !c->enabled_) return false;
    return true;
}

bool TWinControl::Focused() const {
    QWidget* f = QApplication::focusWidget();
    // The focus may be on an inner widget of this control. Ancestry alone would also accept a
    // container whose child has the focus, so FocusControlOf must name this very control.
    return f && widget_ && (f == widget_ || widget_->isAncestorOf(f)) && FocusControlOf(f) == this;
}

void TWinControl::SetFocus() {
    MoveFocus(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::SetFont(const TFont& f) {
    TControl::SetFont(f);
    // The base call changes this control alone; each child then decides by its parentFont_ whether
    // to take the font and pass it on.
    for (TControl* c : controls_) c->ParentFontChanged(f);
}

void TWinControl::SetColor(TColor c) {
    TControl::SetColor(c);
    for (TControl* child : controls_) child->ParentColorChanged(c);
}

void TWinControl::SetEnabled(bool v) {
    TControl::SetEnabled(v);
    // Children that are enabled themselves keep their own colours on a disabled parent.
    for (TControl* c : controls_) c->ApplyPalette();
}

// Each aligned child cuts its strip off the remaining rectangle r. In a 200 by 100 area, an alTop
// child 20 high and an alLeft child 50 wide leave (50, 20, 150, 80) for alClient. Children with
// alNone are not moved.
void TWinControl::AlignControls() {
    QRect r = ClientRect();
    // Sets the fields directly: SetBounds on an aligned child would call its parent's
    // AlignControls again without end.
    auto place = [](TControl* c, int l, int t, int w, int h) {
        c->left_ = l;
        c->top_ = t;
        c->width_ = w;
        c->height_ = h;
        if (c->widget_) c->widget_->setGeometry(l, t, w, h);
        if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->AlignControls();
    };
    // The order of passes decides the corners: top and bottom take the full width, left and right
    // only the height between them. Within a pass, children are placed in the order of insertion.
    for (TAlign pass :
         {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
        for (TControl* c : controls_) {
            if (c->align_ != pass || !c->visible_) continue;
            switch (pass) {
                case TAlign::alTop:
                    place(c, r.left(), r.top(), r.width(), c->height_);
                    r.setTop(r.top() + c->height_);
                    break;
                case TAlign::alBottom:
                    // QRect's bottom() is the last row inside, hence the 1: in a height of 100, a
                    // child 20 high starts at 99 + 1 - 20 = 80. The right() below works likewise.
                    place(c, r.left(), r.bottom() + 1 - c->height_, r.width(), c->height_);
                    r.setBottom(r.bottom() - c->height_);
                    break;
                case TAlign::alLeft:
                    place(c, r.left(), r.top(), c->width_, r.height());
                    r.setLeft(r.left() + c->width_);
                    break;
                case TAlign::alRight:
                    place(c, r.right() + 1 - c->width_, r.top(), c->width_, r.height());
                    r.setRight(r.right() - c->width_);
                    break;
                default:
                    // The rectangle is not reduced here, so several alClient children all get the
                    // same area.
                    place(c, r.left(), r.top(), r.width(), r.height());
                    break;
            }
        }
    }
}

TGraphicControl::TGraphicControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {
    widget->setFocusPolicy(Qt::NoFocus);
}

// ---------------------------------------------------------------------------------------------

void DefineControlProperties(TPropertyTable& t) {
    using namespace prop;
    // Each of these four runs SetBounds and thus alignment, so an aligned control may be moved
    // again after each value.
    Int<TControl>(t, "Left", &TControl::Left, [](TControl& c, int v) { c.SetLeft(v); });
    Int<TControl>(t, "Top", &TControl::Top, [](TControl& c, int v) { c.SetTop(v); });
    Int<TControl>(t, "Width", &TControl::Width, [](TControl& c, int v) { c.SetWidth(v); });
    Int<TControl>(t, "Height", &TControl::Height, [](TControl& c, int v) { c.SetHeight(v); });
    Bool<TControl>(t, "Visible", &TControl::Visible, [](TControl& c, bool v) { c.SetVisible(v); });
    Bool<TControl>(t, "Enabled", &TControl::Enabled, [](TControl& c, bool v) { c.SetEnabled(v); });
    Color<TControl>(t, "Color", &TControl::Color, [](TControl& c, TColor v) { c.SetColor(v); });
    Bool<TControl>(t, "ParentColor", [](TControl& c, bool v) { c.SetParentColor(v); });
    Bool<TControl>(t, "ParentFont", [](TControl& c, bool v) { c.SetParentFont(v); });
    t.Add("Font", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
        auto& ctl = Target<TControl>(c);
        // SetFont ends the following of the parent's font, so the order of Font and ParentFont in
        // a description matters: the later one wins. Color and ParentColor behave the same way.
        ctl.SetFont(AsFont(v, ctl.Font(), ctx));
    });
    ReadOnly<TControl>(t, "Font.Color",
                       [](const TControl& c) { return ColorToString(c.Font().Color); });
    ReadOnly<TControl>(t, "Font.Name", [](const TControl& c) { return c.Font().Name; });
    ReadOnly<TControl>(t, "Font.Style",
                       [](const TControl& c) { return FontStylesToString(c.Font().Style); });
    ReadOnly<TControl>(t, "Font.Height",
                       [](const TControl& c) { return std::to_string(c.Font().Height); });
    Str<TControl>(t, "Hint", &TControl::Hint,
                  [](TControl& c, const std::string& v) { c.SetHint(v); });
    Bool<TControl>(t, "ShowHint", [](TControl& c, bool v) { c.SetShowHint(v); });
    Bool<TControl>(t, "ParentShowHint", [](TControl& c, bool v) { c.SetParentShowHint(v); });
    Int<TControl>(t, "HelpContext", [](TControl& c, int v) { c.SetHelpContext(v); });
    // Both directions are virtual calls, so a subclass that keeps its text elsewhere still answers
    // to this name.
    Str<TControl>(t, "Caption", &TControl::Caption,
                  [](TControl& c, const std::string& v) { c.SetCaption(v); });
    Enum<TControl, TAlign>(t, "Align",
                           {{"alNone", TAlign::alNone},
                            {"alTop", TAlign::alTop},
                            {"alBottom", TAlign::alBottom},
                            {"alLeft", TAlign::alLeft},
                            {"alRight", TAlign::alRight},
                            {"alClient", TAlign::alClient}},
                           [](TControl& c, TAlign a) { c.SetAlign(a); });
    Event<TControl, void(TObject*)>(t, "OnClick",
                                    [](TControl& c, TNotifyEvent h) { c.OnClick = std::move(h); });
}

void DefineWinControlProperties(TPropertyTable& t) {
    using namespace prop;
    // Works before or after the parent is set: InsertControl keeps a number from zero up, and a
    // later value replaces the one it gave.
    Int<TWinControl>(t, "TabOrder", &TWinControl::TabOrder,
                     [](TWinControl& c, int v) { c.SetTabOrder(v); });
    ReadOnly<TWinControl>(t, "Focused",
                          [](const TWinControl& c) { return c.Focused() ? "true" : "false"; });
    Bool<TWinControl>(t, "TabStop", [](TWinControl& c, bool v) { c.SetTabStop(v); });
    Event<TWinControl, void(TObject*)>(
        t, "OnEnter", [](TWinControl& c, TNotifyEvent h) { c.OnEnter = std::move(h); });
    Event<TWinControl, void(TObject*)>(
        t, "OnExit", [](TWinControl& c, TNotifyEvent h) { c.OnExit = std::move(h); });
}

}  // namespace host
