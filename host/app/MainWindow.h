#pragma once
// The host's main window: the MDI area that holds the screens, the menus that open them, change
// the user and tell about the program, and the status bar that says who is signed in.
#include <QMainWindow>
#include <functional>
#include <string>

class QLabel;
class QMdiArea;

namespace host {

// What the program knows of itself at start: its version, and whether it speaks TLS to the
// server ([server] tls and ca are read once, at start).
struct THostFacts {
    std::string Version;
    bool Tls = false;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(std::function<void()> openDeliveryStatement, THostFacts facts = {});
    ~MainWindow() override;
    QMdiArea* Area() const { return area_; }
    // Opens the screen as its menu entry would, once the event loop runs (--open).
    void OpenScreenWhenShown();
    // The status bar's user, branch and lock, read again (the session's once signed in, else
    // the settings').
    void ShowWhoIsSignedIn();
    // Arquivo → Trocar usuário: closes the screens, forgets the user and asks as at start. A
    // screen that refuses to close stops it; cancelling the sign-in ends the host.
    void SwitchUser();
    // Ajuda → Sobre: the version, Qt's, the server's address and whether the link is encrypted.
    void ShowAbout();

  private:
    void FinishSwitchUser();

    THostFacts facts_;
    QMdiArea* area_;
    QAction* open_;
    QAction* switchUser_;
    QLabel* user_;
    QLabel* branch_;
    QLabel* lock_;
};

}  // namespace host
