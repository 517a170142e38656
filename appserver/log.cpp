#include "log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace appserver {

namespace {

std::atomic<bool> enabled{true};
std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};

// Whether standard error is the journal's stream: JOURNAL_STREAM holds its "device:inode".
bool toJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat info {};
    if (!stream || ::fstat(STDERR_FILENO, &info) != 0) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    return device == static_cast<unsigned long long>(info.st_dev) &&
           inode == static_cast<unsigned long long>(info.st_ino);
}

void writeAll(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// Lines gathered for one write. Never destroyed: a thread may log while the process exits.
class Writer {
  public:
    static Writer& instance() {
        static Writer* writer = new Writer;
        return *writer;
    }

    void add(LogLevel level, const char* text, size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        prefix(level);
        pending_.append(text, size);
        if (level != LogLevel::Info || pending_.size() >= kFlushBytes) {
            writeLocked();
        } else if (!flusherStarted_) {
            // One flusher for the process's life (a detached thread is no longer joinable, so
            // the flag, not the thread object, says it runs).
            flusherStarted_ = true;
            std::thread([this] { flushLoop(); }).detach();
        }
    }

    void flush() {
        const std::lock_guard<std::mutex> lock(mutex_);
        writeLocked();
    }

  private:
    static constexpr size_t kFlushBytes = 64 * 1024;

    Writer() : journal_(toJournal()) {
        std::atexit([] { Writer::instance().flush(); });
    }

    void prefix(LogLevel level) {
        if (journal_) {
            pending_ += level == LogLevel::Info      ? "<6>"
                        : level == LogLevel::Warning ? "<4>"
                                                     : "<3>";
            return;
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != second_) {
            second_ = now.tv_sec;
            tm parts{};
            ::gmtime_r(&now.tv_sec, &parts);
            std::strftime(secondText_, sizeof secondText_, "%Y-%m-%dT%H:%M:%S", &parts);
        }
        char text[64];
        const int n =
            std::snprintf(text, sizeof text, "%s.%03ldZ %s ", secondText_, now.tv_nsec / 1000000,
                          level == LogLevel::Info      ? "info"
                          : level == LogLevel::Warning ? "warning"
                                                       : "error");
        pending_.append(text, static_cast<size_t>(n));
    }

    void writeLocked() {
        if (pending_.empty()) return;
        writeAll(pending_.data(), pending_.size());
        pending_.clear();
    }

    [[noreturn]] void flushLoop() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kFlushMs));
            flush();
        }
    }

    std::mutex mutex_;
    std::string pending_;
    bool flusherStarted_ = false;
    const bool journal_;
    time_t second_ = -1;
    char secondText_[32] = {};
};

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

}  // namespace

void setLogEnabled(bool on) {
    enabled = on;
}

void setLogLevel(LogLevel level) {
    threshold = static_cast<int>(level);
}

bool logs(LogLevel level) {
    return enabled && static_cast<int>(level) >= threshold.load(std::memory_order_relaxed);
}

bool parseLogLevel(const QString& text, LogLevel* level) {
    if (text == QLatin1String("info")) {
        *level = LogLevel::Info;
    } else if (text == QLatin1String("warning")) {
        *level = LogLevel::Warning;
    } else if (text == QLatin1String("error")) {
        *level = LogLevel::Error;
    } else {
        return false;
    }
    return true;
}

void flushLog() {
    Writer::instance().flush();
}

void logLine(LogLevel level, const QString& line) {
    if (!logs(level)) return;
    const QByteArray bytes = line.toUtf8() + '\n';
    Writer::instance().add(level, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void logLine(LogLevel level, std::string& line) {
    if (!logs(level)) return;
    line.push_back('\n');
    Writer::instance().add(level, line.data(), line.size());
}

QString logField(QStringView text, qsizetype maxChars) {
    QString out;
    qsizetype kept = 0;
    qsizetype i = 0;
    for (; i < text.size() && kept < maxChars; ++i, ++kept) {
        const QChar c = text[i];
        const char32_t code = c.unicode();
        if (c == u'\\') {
            out += QLatin1String("\\\\");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (code < 0x100 && isControl(code)) {
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
        } else if (isControl(code) || c.isSurrogate()) {
            // Surrogates alone too: a lone one would turn into a replacement in UTF-8.
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += c;
                out += text[++i];
                continue;
            }
            out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    if (i < text.size()) out += QStringLiteral("...(+%1)").arg(text.size() - i);
    return out;
}

bool LogBudget::take(qint64* suppressed) {
    if (!refilled_.isValid()) refilled_.start();
    const qint64 refills = refilled_.elapsed() / kRefillMs;
    if (refills > 0) {
        tokens_ = static_cast<int>(std::min<qint64>(kBurst, tokens_ + refills));
        refilled_.start();
    }
    if (tokens_ == 0) {
        ++suppressed_;
        return false;
    }
    --tokens_;
    *suppressed = suppressed_;
    suppressed_ = 0;
    return true;
}

QString logToken(QStringView text, qsizetype maxChars) {
    return logField(text, maxChars).replace(u' ', QLatin1String("\\x20"));
}

}  // namespace appserver
