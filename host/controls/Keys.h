#pragma once
// The keys the controls share: F4 or Alt+Down opens what a field drops down (a lookup list, a
// calendar), as on the classic desktop; Enter in an edit moves on as Tab does.
#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace host {

bool IsDropDownKey(const QKeyEvent& k);
bool IsEnterKey(const QKeyEvent& k);

// Runs open (guarded) when the drop-down key is pressed in the widget it watches, while
// allowed says so; the key goes no further then.
class DropDownKeys : public QObject {
  public:
    DropDownKeys(std::function<void()> open, std::function<bool()> allowed);
    void Watch(QWidget* w);
    void Unwatch(QWidget* w);

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    std::function<void()> open_;
    std::function<bool()> allowed_;
};

}  // namespace host
