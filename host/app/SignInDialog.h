#pragma once
// The sign-in window: the login (filled in when known) and the password, typed masked. "Entrar"
// is enabled once both hold something; Escape or "Cancelar" cancels.
#include <QDialog>

#include "host/runtime/DialogService.h"

class QLineEdit;
class QPushButton;

namespace host {

class SignInDialog : public QDialog {
    Q_OBJECT
  public:
    SignInDialog(const TSignInRequest& request, QWidget* parent);
    ~SignInDialog() override;
    // Moves what was typed into answer and clears the password field.
    void TakeAnswer(TSignInAnswer& answer);
    QLineEdit* LoginEdit() const { return login_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QPushButton* SignInButton() const { return ok_; }

  private:
    QLineEdit* login_;
    QLineEdit* password_;
    QPushButton* ok_;
};

}  // namespace host
