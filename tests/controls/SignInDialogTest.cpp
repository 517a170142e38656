// The real sign-in window: the login comes filled in when known and the password is typed
// masked; "Entrar" waits for both; what was typed is handed over once and the field emptied.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "host/app/SignInDialog.h"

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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
        EXPECT_EQ(dialog.LoginEdit()->text().toStdString(), c.login);
        EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog.PasswordEdit()->hasFocus(), c.focusOnPassword);
        EXPECT_FALSE(dialog.SignInButton()->isEnabled());

        if (!*c.login) QTest::keyClicks(dialog.LoginEdit(), "  ana ");
        EXPECT_FALSE(dialog.SignInButton()->isEnabled());
        QTest::keyClicks(dialog.PasswordEdit(), "s3nh@ Forte");
        EXPECT_TRUE(dialog.SignInButton()->isEnabled());

        host::TSignInAnswer answer;
        dialog.TakeAnswer(answer);
        EXPECT_EQ(answer.Login, "ana");
        EXPECT_EQ(answer.Password, "s3nh@ Forte");
        EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
        EXPECT_FALSE(dialog.SignInButton()->isEnabled());
    }
}
