#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>
#include <vector>

namespace appserver {

// How much a line matters; --log-level drops the lines below the one chosen.
enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

// One line to standard error, lines from several threads never interleaving. Each line starts
// with its time (ISO 8601, UTC, milliseconds) and level. Lines are gathered and written together
// at most kFlushMs later; a warning or an error flushes at once, and so do flushLog and the
// process's normal exit. When standard error is the journal's (JOURNAL_STREAM names it, as
// systemd sets it), each line is an entry of its own instead, sent at once with
// sd_journal_send: its MESSAGE, its PRIORITY (6 info, 4 warning, 3 error) and the fields it was
// given; should the journal refuse it, it goes to standard error with the journal's priority
// prefix (<6>, <4>, <3>).
void logLine(LogLevel level, const QString& line);
// The same for a line already in UTF-8, which LINE gets a '\n' appended to.
void logLine(LogLevel level, std::string& line);
inline void logLine(const QString& line) {
    logLine(LogLevel::Info, line);
}
inline void logLine(std::string& line) {
    logLine(LogLevel::Info, line);
}
// A field of a journal entry: NAME in the journal's form (upper case, digits, '_'), VALUE any
// UTF-8 text.
struct LogField {
    const char* name;
    std::string value;
};
// LINE as above, with FIELDS beside it in its journal entry; outside the journal the fields are
// not written (the line says the same).
void logLine(LogLevel level, std::string& line, const std::vector<LogField>& fields);
// Whether lines go to the journal as entries: fields are worth making only then.
bool logsToJournal();
// A journal entry's fields as sd_journal_send gets them: MESSAGE (LINE without its '\n'),
// PRIORITY, SYSLOG_IDENTIFIER, then FIELDS.
std::vector<std::string> journalEntry(LogLevel level, std::string_view line,
                                      const std::vector<LogField>& fields = {});

// One call, as its journal entry tells it.
struct CallLog {
    QString peer;        // address:port, [address]:port for IPv6
    std::string user;    // empty before a sign-in
    std::string branch;  // the user's
    QString method;
    double ms = 0;
    int errorCode = 0;  // 0 for a success
    int rows = -1;      // a data packet's rows; -1 for none
};
// Its fields, for journalctl to match: CLIENT_ADDRESS and CLIENT_PORT, USER and BRANCH once
// signed in, METHOD, DURATION_US, RESULT ("ok" or the error code) and ROWS when it has any.
std::vector<LogField> journalFields(const CallLog& call);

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
