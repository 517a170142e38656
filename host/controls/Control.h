#pragma once
// Visual components, each wrapping its Qt widget. Geometry is in pixels at the form's density
// (96 pixels per inch), relative to the parent's client area.
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "host/runtime/Component.h"
#include "host/runtime/Events.h"
#include "host/runtime/Types.h"

namespace host {

class TWinControl;
class TForm;

class TControl : public TComponent {
    HOST_CLASS(TControl)
  public:
    explicit TControl(TComponent* owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }
    // The control that a widget belongs to (the widget or one of its ancestors), or null.
    static TControl* FromWidget(const QWidget* w);

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    void SetParentComponent(TComponent* parent) override;
    // The form the control lies on (the form itself for a form).
    TForm* ParentForm() const;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int v) { SetBounds(left_, top_, width_, v); }

    TAlign Align() const { return align_; }
    void SetAlign(TAlign a);

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool v);
    // The control's own setting; a control on a disabled parent is still Enabled itself.
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool v);

    TColor Color() const { return color_; }
    virtual void SetColor(TColor c);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool v);

    const TFont& Font() const { return font_; }
    virtual void SetFont(const TFont& f);
    void SetFontColor(TColor c);
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool v);

    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& h);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v);
    void SetParentShowHint(bool v) { parentShowHint_ = v; }
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int v) { helpContext_ = v; }

    // Caption for labels, panels and forms; text for edits.
    virtual std::string Caption() const { return caption_; }
    virtual void SetCaption(const std::string& c);

    TNotifyEvent OnClick;
    // Paints the control now, not when the event loop next runs.
    void Repaint();

    // The system colours resolved against the current palette.
    static QColor ToQColor(TColor c);
    // A colour as its red, green and blue value (no system colour).
    static TColor FromQColor(const QColor& c);
    static QFont ToQFont(const TFont& f);

  protected:
    virtual void ApplyPalette();
    virtual void ApplyFont();
    virtual void ApplyCaption() {}
    // A parent's font or colour changed: children that follow it take it.
    void ParentFontChanged(const TFont& f);
    void ParentColorChanged(TColor c);
    void DoClick();
    void Realign();

    QPointer<QWidget> widget_;
    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = TAlign::alNone;
    bool visible_ = true, enabled_ = true;
    TColor color_ = clBtnFace;
    bool parentColor_ = false;
    TFont font_;
    bool parentFont_ = true;
    std::string hint_, caption_;
    bool showHint_ = false, parentShowHint_ = true;
    int helpContext_ = 0;

    friend class TWinControl;
};

// A control that can hold other controls and can take the focus.
class TWinControl : public TControl {
    HOST_CLASS(TWinControl)
  public:
    TWinControl(TComponent* owner, QWidget* widget);
    ~TWinControl() override;

    // Where child widgets go; the widget itself unless a subclass says otherwise.
    virtual QWidget* ClientWidget() const { return widget_; }
    // The area that aligned children share, in the client widget's coordinates.
    virtual QRect ClientRect() const { return QRect(0, 0, width_, height_); }
    const std::vector<TControl*>& Controls() const { return controls_; }

    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int v);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool v) { tabStop_ = v; }

    // True when the control and every parent are visible and enabled and it takes the focus.
    virtual bool CanFocus() const;
    bool Focused() const;
    // Moves the focus here as code does: the control that loses it runs its exit event first;
    // a raising exit handler cancels the move and the exception goes on to the caller. A
    // control that cannot take the focus is left alone.
    void SetFocus();

    TNotifyEvent OnEnter, OnExit;
    void DoExit();
    void DoEnter();

    // Children in tab order.
    std::vector<TWinControl*> TabList() const;
    void AlignControls();

    void SetFont(const TFont& f) override;
    void SetColor(TColor c) override;
    void SetEnabled(bool v) override;

  protected:
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    std::vector<TControl*> controls_;
    int tabOrder_ = -1;
    bool tabStop_ = false;

    friend class TControl;
};

// A control drawn on its parent that never takes the focus.
class TGraphicControl : public TControl {
    HOST_CLASS(TGraphicControl)
  public:
    TGraphicControl(TComponent* owner, QWidget* widget);
};

// Properties every control has in a description.
void DefineControlProperties(class TPropertyTable& t);
void DefineWinControlProperties(class TPropertyTable& t);

}  // namespace host
