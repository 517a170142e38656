/*
 * Builds the sign-in form and hands over what was typed. The constructor ties the accept button to
 * the two fields; after an accepted exec the caller uses TakeAnswer, which empties the password
 * field, and the destructor does the same for a cancelled window.
 */
#include "SignInDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/runtime/Text.h"

namespace host {

SignInDialog::SignInDialog(const TSignInRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Entrar"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Informe o seu usuário e a sua senha para usar o sistema.\nServidor: ") +
            QString::fromStdString(request.Server),
        this));
    auto* form = new QFormLayout;
    login_ = new QLineEdit(QString::fromStdString(request.Login), this);
    login_->setObjectName(QStringLiteral("login"));
    login_->setMaxLength(64);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    // Qt cuts a longer paste at this length without a message.
    password_->setMaxLength(256);
    form->addRow(QStringLiteral("&Usuário:"), login_);
    form->addRow(QStringLiteral("&Senha:"), password_);
    // What a screen reader says: the labels' words, without the colon and the shortcut mark.
    login_->setAccessibleName(QStringLiteral("Usuário"));
    password_->setAccessibleName(QStringLiteral("Senha"));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("Entrar"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The login counts without its surrounding blanks, as TakeAnswer returns it, while a
    // password's blanks are part of it: a login of two spaces keeps the button off, a password of
    // two spaces does not.
    auto update = [this] {
        ok_->setEnabled(!login_->text().trimmed().isEmpty() && !password_->text().isEmpty());
    };
    connect(login_, &QLineEdit::textChanged, this, update);
    connect(password_, &QLineEdit::textChanged, this, update);
    // The initial texts were set before the signals were connected, so the button's first state
    // has to be computed here.
    update();
    (request.Login.empty() ? login_ : password_)->setFocus();
    setMinimumWidth(360);
}

SignInDialog::~SignInDialog() {
    password_->clear();
}

void SignInDialog::TakeAnswer(TSignInAnswer& answer) {
    answer.Login = login_->text().trimmed().toStdString();
    // Done before the assignment, which could otherwise leave characters of an earlier password
    // behind in memory.
    WipeSecret(answer.Password);
    answer.Password = password_->text().toStdString();
    password_->clear();
}

}  // namespace host
