// The real sign-in window: the login comes filled in when known and the password is typed
// masked; "Entrar" waits for both; what was typed is handed over once and the field emptied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Support.h"
#include "host/app/QtDialogs.h"
#include "host/app/SignInDialog.h"

using ctltest::AnswerNextModal;

// With a known login the focus starts in the password field, otherwise in the login field, so the
// user can type at once in the first empty one.
TEST(SignInDialog, FilledInLoginMaskedPasswordAndTheAnswerTakenOnce) {
    struct Case {
        const char* login;
        bool focusOnPassword;
    };
    for (const Case& c : {Case{"ana", true}, Case{"", false}}) {
        SCOPED_TRACE(c.login);
        host::TSignInRequest request;
        request.Server = "127.0.0.1:21300";
        request.Login = c.login;
        host::SignInDialog dialog(request, nullptr);
        dialog.show();
        // A field has the focus only while its window is active, so the focus check below depends
        // on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
        EXPECT_EQ(dialog.LoginEdit()->text().toStdString(), c.login);
        EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog.PasswordEdit()->hasFocus(), c.focusOnPassword);
        EXPECT_FALSE(dialog.SignInButton()->isEnabled());

        // The blanks around the typed login are there to be trimmed: the answer must be "ana". The
        // password has an inner space and mixed case and must come back exactly as typed.
        if (!*c.login) QTest::keyClicks(dialog.LoginEdit(), "  ana ");
        // A login alone, whether given or just typed, does not enable the button.
        EXPECT_FALSE(dialog.SignInButton()->isEnabled());
        QTest::keyClicks(dialog.PasswordEdit(), "s3nh@ Forte");
        EXPECT_TRUE(dialog.SignInButton()->isEnabled());

        host::TSignInAnswer answer;
        // Taking the answer clears the password field, which in turn disables the button, so the
        // same password cannot be sent a second time.
        dialog.TakeAnswer(answer);
        EXPECT_EQ(answer.Login, "ana");
        EXPECT_EQ(answer.Password, "s3nh@ Forte");
        EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
        EXPECT_FALSE(dialog.SignInButton()->isEnabled());
    }
}

// SignIn blocks until its window closes, so the answer has to be arranged before the call.
TEST(SignInDialog, TheRealServiceHandsOverWhatWasTypedOrTheCancel) {
    host::QtDialogService service;
    host::TSignInRequest request;
    request.Server = "127.0.0.1:21300";
    request.Login = "ana";
    AnswerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<host::SignInDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->PasswordEdit(), "certa");
        // Return in the password field does the work of the button.
        QTest::keyClick(dialog->PasswordEdit(), Qt::Key_Return);
    });
    host::TSignInAnswer answer;
    EXPECT_TRUE(service.SignIn(request, answer));
    EXPECT_EQ(answer.Login, "ana");
    EXPECT_EQ(answer.Password, "certa");

    // One arrangement answers one window, so the second call needs its own.
    AnswerNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    // A fresh answer, so the password from the first call cannot be mistaken for a result of the
    // cancelled one.
    host::TSignInAnswer cancelled;
    EXPECT_FALSE(service.SignIn(request, cancelled));
    EXPECT_TRUE(cancelled.Password.empty());
}

// The service's answer follows the button: "Tentar de novo" gives true and "Sair" gives false.
TEST(SignInDialog, AnUnreachableServerIsTriedAgainOnlyWhenAsked) {
    host::QtDialogService service;
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again);
        AnswerNextModal([again](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->text().startsWith(QStringLiteral("Não foi possível conectar")));
            // Looking for the button by its text also checks the wording: under another label
            // nothing would be clicked.
            for (QAbstractButton* b : box->buttons())
                if (b->text() ==
                    (again ? QStringLiteral("Tentar de novo") : QStringLiteral("Sair")))
                    b->click();
        });
        EXPECT_EQ(service.RetryConnection("Não foi possível conectar ao servidor."), again);
    }
}
