/*
 * Declares a container panel that overrides the client rectangle and a bevel that is a graphic
 * control; each keeps its edge settings in its own fields, beside a private method for applying
 * them.
 */
#pragma once
// Panels and bevels.
#include "Control.h"

class QFrame;

namespace host {

class TPanel : public TWinControl {
    HOST_CLASS(TPanel)
  public:
    explicit TPanel(TComponent* owner);
    void SetBevelOuter(TBevelCut b);
    void SetBevelInner(TBevelCut b);
    void SetBorderWidth(int w);
    QRect ClientRect() const override;

  protected:
    void ApplyCaption() override;
    void ApplyPalette() override;

  private:
    void ApplyBevel();
    // A new panel starts with a raised outer edge and no inner one.
    TBevelCut outer_ = TBevelCut::bvRaised, inner_ = TBevelCut::bvNone;
    int borderWidth_ = 0;
};

class TBevel : public TGraphicControl {
    HOST_CLASS(TBevel)
  public:
    explicit TBevel(TComponent* owner);
    void SetShape(TBevelShape s);
    void SetStyle(TBevelCut s);

  private:
    void Apply();
    TBevelShape shape_ = TBevelShape::bsBox;
    TBevelCut style_ = TBevelCut::bvLowered;
};

void RegisterExtControlClasses();

}  // namespace host
