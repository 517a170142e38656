#pragma once
// Popup menus and the save dialog component.
#include <string>
#include <vector>

#include "host/runtime/Component.h"
#include "host/runtime/Events.h"

class QMenu;

namespace host {

class TMenuItem : public TComponent {
    HOST_CLASS(TMenuItem)
  public:
    using TComponent::TComponent;
    std::string Caption;
    TNotifyEvent OnClick;
    void SetParentComponent(TComponent* parent) override;
    void Click();
};

class TPopupMenu : public TComponent {
    HOST_CLASS(TPopupMenu)
  public:
    using TComponent::TComponent;
    const std::vector<TMenuItem*>& Items() const { return items_; }
    // Shows the menu below control (at the mouse without one) and runs the item chosen.
    void Popup(const class TControl* under = nullptr);

  private:
    friend class TMenuItem;
    std::vector<TMenuItem*> items_;
};

class TSaveDialog : public TComponent {
    HOST_CLASS(TSaveDialog)
  public:
    using TComponent::TComponent;
    std::string Title, FileName, DefaultExt;
    std::vector<std::string> Filters;  // "PDF (*.pdf)"
    // Asks for a file name through the dialog service; false when cancelled.
    bool Execute();
};

void RegisterMenuClasses();

}  // namespace host
