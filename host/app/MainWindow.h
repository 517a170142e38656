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

  private:
    QMdiArea* area_;
};

}  // namespace host
