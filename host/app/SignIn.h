#pragma once
// Signing in when the host starts, before any screen opens: the host asks the application server
// whether it requires sign-in and, when it does, asks the person through the dialog service's
// sign-in window until the server accepts or the person cancels.

namespace host {

// The host's exit code when it ends without signing in (the window cancelled, or the server
// could not be reached and the person gave up).
constexpr int kExitNotSignedIn = 3;

// 0 when the host may go on (signed in, or the server requires no sign-in), else
// kExitNotSignedIn. A server that cannot be reached is shown through RetryConnection, which may
// try again.
int SignInAtStart();

// For an automation script. One that signs in (its first line is signin) starts as SignInAtStart;
// one that does not, against a server that cannot be reached, goes on as without sign-in, so the
// screen shows its own connection failure.
int SignInForScript(bool scriptSignsIn);

// Signs the user out: the connection of the host's own that signed in as them is closed and the
// kept password wiped; SignInAtStart then asks again. The screens, whose connections signed in
// too, must be closed first.
void SignOut();

}  // namespace host
