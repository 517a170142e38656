#pragma once
// Forms: child windows of the host's main window (MDI) or windows of their own.
#include <QPointer>
#include <memory>
#include <string>

#include "Control.h"

class QMdiArea;
class QMdiSubWindow;

namespace host {

class TPropertyTable;

class TForm : public TWinControl {
    HOST_CLASS(TForm)
  public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    void SetCaption(const std::string& c) override;
    void SetBorderStyle(TFormBorderStyle b);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetFormStyle(TFormStyle s) { formStyle_ = s; }
    TFormStyle FormStyle() const { return formStyle_; }
    void SetClientWidth(int w);
    void SetClientHeight(int h);
    int ClientWidth() const { return width_; }
    int ClientHeight() const { return height_; }
    // Left and Top place the window; Width and Height in a description give the client size.
    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool v) override;
    void SetPosition(TPosition p) { position_ = p; }

    std::string HelpFile;
    int PixelsPerInch = 96;
    int TextHeight = 13;

    TWindowState WindowState() const;
    void SetWindowState(TWindowState s);
    void Show();
    void BringToFront();
    // Closes the window as its close button does: OnClose decides what happens to it.
    void Close();
    // Frees the form once the event that is running has ended.
    void Release();
    bool Active() const;
    TWinControl* ActiveControl() const;

    // The window a person sees: the MDI child window, or the form itself.
    QWidget* Window() const;

    TNotifyEvent OnCreate, OnActivate, OnShow, OnDestroy;
    TCloseEvent OnClose;

    // Called by the form factory: the creation event, then the activation that showing the
    // form brought while it was being created.
    void DoCreate();
    void CreationDone();

    void Loaded() override;

    // The host's main window gives its MDI area; forms of style fsMDIChild live in it.
    static void SetMdiArea(QMdiArea* area);
    static QMdiArea* MdiArea();

    // Used by the window plumbing.
    bool HandleCloseRequest();
    void WindowActivated();
    void WindowStateChanged(bool wasMinimized, bool isMinimized);

  private:
    friend void DefineFormProperties(TPropertyTable& t);
    void ApplyCaption() override;
    void ApplyFrame();
    void EnsureWindow();

    QPointer<QMdiSubWindow> sub_;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TFormStyle formStyle_ = TFormStyle::fsNormal;
    TPosition position_ = TPosition::poDesigned;
    bool loaded_ = false, created_ = false, pendingActivate_ = false, released_ = false;
    // Only SetWindowState maximizes a fixed-size form; a maximized state it inherits from the
    // MDI area (another child was maximized when it came forward) is undone.
    bool maximizeAsked_ = false;
    bool FixedSize() const;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void DefineFormProperties(TPropertyTable& t);

}  // namespace host
