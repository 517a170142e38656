#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringView>
#include <string>

namespace appserver {

// One line to standard error; lines from several threads never interleave.
void logLine(const QString& line);
// The same for a line already in UTF-8, which LINE gets a '\n' appended to.
void logLine(std::string& line);
// Off: logLine writes nothing (benchmarks and fuzzing, where the log is all the output).
void setLogEnabled(bool on);

// Text a client chose (a method name, a message quoting one), made fit for one log field: a
// backslash and every control character are escaped (\\, \n, \r, \t, \xHH, \u{HHHH}), so no
// text can start a line of its own; past MAXCHARS characters it is cut, with how much was left.
QString logField(QStringView text, qsizetype maxChars = 80);

// The log lines one connection may write beyond its successful calls: a burst of kBurst, then
// one a second. What it could not write is counted and said on its next line.
class LogBudget {
  public:
    static constexpr int kBurst = 20;
    static constexpr int kRefillMs = 1000;

    // Whether a line may be written now; if so, SUPPRESSED gets (and resets) how many were not.
    bool take(qint64* suppressed);
    qint64 suppressed() const { return suppressed_; }

  private:
    int tokens_ = kBurst;
    qint64 suppressed_ = 0;
    QElapsedTimer refilled_;
};

}  // namespace appserver
