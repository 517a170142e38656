/*
 * Stores a user and turns the outcome into an exit status: setUser() does the writing, its message
 * goes to standard error and its return value comes back unchanged. A password is read only when
 * the change names a branch; otherwise setUser() gets a null one and standard input is left alone.
 */
#include "usercommands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace appserver::program {

namespace {

// One line of standard input, without its line end; typed without echo at a terminal.
QString readPasswordLine(const QString& login) {
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "Senha de %s: ", qPrintable(login));
        std::fflush(stderr);
        termios quiet = saved;
        // Only ECHO is cleared, so line editing stays as the terminal had it.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    // Input with CRLF line ends leaves a '\r' that would otherwise become part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const QString password = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

}  // namespace

int setUserCommand(const DatabaseTarget& target, const UserChange& change) {
    QString message;
    const int written = change.branch.isEmpty()
                            ? setUser(target, change, QString(), &message)
                            : setUser(target, change, readPasswordLine(change.login), &message);
    std::fprintf(stderr, "delivery-appserver: %s\n", qPrintable(message));
    return written;
}

}  // namespace appserver::program
