#pragma once

#include <QString>
#include <QStringView>
#include <string>

namespace appserver {

// How much a line matters; --log-level drops the lines below the one chosen.
enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

// One line to standard error, lines from several threads never interleaving. Each line starts
// with its time (ISO 8601, UTC, milliseconds) and level, or, when standard error is the
// journal's (JOURNAL_STREAM names it, as systemd sets it), with the journal's priority (<6>
// info, <4> warning, <3> error) in place of both. Lines are gathered and written together at
// most kFlushMs later; a warning or an error flushes at once, and so do flushLog and the
// process's normal exit.
void logLine(LogLevel level, const QString& line);
// The same for a line already in UTF-8, which LINE gets a '\n' appended to.
void logLine(LogLevel level, std::string& line);
inline void logLine(const QString& line) {
    logLine(LogLevel::Info, line);
}
inline void logLine(std::string& line) {
    logLine(LogLevel::Info, line);
}
// Whether a line of LEVEL would be written: callers skip building the ones that would not.
bool logs(LogLevel level);
// Off: logLine writes nothing (benchmarks and fuzzing, where the log is all the output).
void setLogEnabled(bool on);
void setLogLevel(LogLevel level);
// "info", "warning" or "error"; false for anything else.
bool parseLogLevel(const QString& text, LogLevel* level);
// Writes what is gathered now.
void flushLog();
constexpr int kFlushMs = 100;

// Text a client chose (a method name, a message quoting one), made fit for one log field: a
// backslash and every control character are escaped (\\, \n, \r, \t, \xHH, \u{HHHH}), so no
// text can start a line of its own; past MAXCHARS characters it is cut, with how much was left.
QString logField(QStringView text, qsizetype maxChars = 80);
// The same for a field among others on its line (a method name, a login): a blank is escaped
// too (\x20), so that a client's text cannot pass for another field such as user=.
QString logToken(QStringView text, qsizetype maxChars = 80);

}  // namespace appserver
