#pragma once
// The host's main window: the MDI area that holds the screens, and the menu that opens them.
#include <QMainWindow>
#include <functional>

class QMdiArea;

namespace host {

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(std::function<void()> openDeliveryStatement);
    ~MainWindow() override;
    QMdiArea* Area() const { return area_; }
    // Opens the screen as its menu entry would, once the event loop runs (--open).
    void OpenScreenWhenShown();

  private:
    QMdiArea* area_;
    QAction* open_;
};

}  // namespace host
