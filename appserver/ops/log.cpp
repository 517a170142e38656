#include "log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "wire/ControlText.h"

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

    bool journal() const { return entries_; }

    // One entry to the journal, at once (a datagram of its own needs no gathering); standard
    // error's line with its priority when the journal refuses it.
    void send(LogLevel level, const char* text, size_t size, const std::vector<LogField>& fields) {
        const std::vector<std::string> entry = journalEntry(level, {text, size}, fields);
        std::vector<iovec> parts(entry.size());
        for (size_t i = 0; i < entry.size(); ++i)
            parts[i] = {const_cast<char*>(entry[i].data()), entry[i].size()};
        if (sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) return;
        addLine(level, text, size);
    }

    void add(LogLevel level, const char* text, size_t size) {
        if (entries_) {
            send(level, text, size, {});
            return;
        }
        addLine(level, text, size);
    }

    void flush() {
        std::string batch;
        std::unique_lock<std::mutex> writing;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            writing = takeLocked(batch);
        }
        writeAll(batch.data(), batch.size());
    }

  private:
    void addLine(LogLevel level, const char* text, size_t size) {
        char head[64];
        const size_t headSize = prefix(level, head, sizeof head);
        std::string batch;
        std::unique_lock<std::mutex> writing;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.append(head, headSize);
            pending_.append(text, size);
            if (level != LogLevel::Info || pending_.size() >= kFlushBytes) {
                writing = takeLocked(batch);
            } else if (!flusherStarted_) {
                // One flusher for the process's life (a detached thread is no longer joinable,
                // so the flag, not the thread object, says it runs).
                flusherStarted_ = true;
                std::thread([this] { flushLoop(); }).detach();
            }
        }
        writeAll(batch.data(), batch.size());
    }

    static constexpr size_t kFlushBytes = 64 * 1024;

    Writer()
        : journal_(toJournal()),
          // sd_journal_send drops entries silently when no journal listens for them.
          entries_(journal_ && ::access("/run/systemd/journal/socket", W_OK) == 0) {
        std::atexit([] { Writer::instance().flush(); });
    }

    // The line's head: its journald priority, or its time and level. Made before the lines'
    // lock is taken, so that the threads that log hold it only to append.
    size_t prefix(LogLevel level, char* out, size_t room) const {
        if (journal_) {
            std::memcpy(out,
                        level == LogLevel::Info      ? "<6>"
                        : level == LogLevel::Warning ? "<4>"
                                                     : "<3>",
                        3);
            return 3;
        }
        thread_local time_t second = -1;
        thread_local char secondText[32] = {};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != second) {
            second = now.tv_sec;
            tm parts{};
            ::gmtime_r(&now.tv_sec, &parts);
            std::strftime(secondText, sizeof secondText, "%Y-%m-%dT%H:%M:%S", &parts);
        }
        const int n = std::snprintf(out, room, "%s.%03ldZ %s ", secondText, now.tv_nsec / 1000000,
                                    level == LogLevel::Info      ? "info"
                                    : level == LogLevel::Warning ? "warning"
                                                                 : "error");
        return n > 0 ? std::min(static_cast<size_t>(n), room - 1) : 0;
    }

    // Takes the lines gathered into BATCH, to be written once the lines' lock is released; the
    // lock of writing, taken while the lines' lock is still held, keeps batches in the order
    // they were taken.
    std::unique_lock<std::mutex> takeLocked(std::string& batch) {
        if (pending_.empty()) return {};
        std::unique_lock<std::mutex> writing(writeMutex_);
        batch.swap(pending_);
        pending_.reserve(batch.capacity());
        return writing;
    }

    [[noreturn]] void flushLoop() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kFlushMs));
            flush();
        }
    }

    std::mutex mutex_;  // the lines gathered
    std::string pending_;
    std::mutex writeMutex_;  // one batch written at a time, in order
    bool flusherStarted_ = false;
    const bool journal_;  // standard error is the journal's stream
    const bool entries_;  // and the journal takes entries of their own
};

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

void logLine(LogLevel level, std::string& line, const std::vector<LogField>& fields) {
    if (!logs(level)) return;
    line.push_back('\n');
    Writer& writer = Writer::instance();
    if (writer.journal()) {
        writer.send(level, line.data(), line.size(), fields);
    } else {
        writer.add(level, line.data(), line.size());
    }
}

bool logsToJournal() {
    return Writer::instance().journal();
}

std::vector<LogField> journalFields(const CallLog& call) {
    std::vector<LogField> fields;
    const qsizetype colon = call.peer.lastIndexOf(u':');
    QStringView address = colon > 0 ? QStringView(call.peer).left(colon) : QStringView(call.peer);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    fields.push_back({"CLIENT_ADDRESS", address.toString().toStdString()});
    if (colon > 0) fields.push_back({"CLIENT_PORT", call.peer.mid(colon + 1).toStdString()});
    if (!call.user.empty()) fields.push_back({"USER", call.user});
    if (!call.branch.empty()) fields.push_back({"BRANCH", call.branch});
    fields.push_back({"METHOD", call.method.toStdString()});
    fields.push_back({"DURATION_US", std::to_string(static_cast<long long>(call.ms * 1000.0))});
    fields.push_back(
        {"RESULT", call.errorCode == 0 ? std::string("ok") : std::to_string(call.errorCode)});
    if (call.rows >= 0) fields.push_back({"ROWS", std::to_string(call.rows)});
    return fields;
}

std::vector<std::string> journalEntry(LogLevel level, std::string_view line,
                                      const std::vector<LogField>& fields) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::vector<std::string> entry;
    entry.reserve(fields.size() + 3);
    entry.push_back("MESSAGE=" + std::string(line));
    entry.push_back(level == LogLevel::Info      ? "PRIORITY=6"
                    : level == LogLevel::Warning ? "PRIORITY=4"
                                                 : "PRIORITY=3");
    entry.push_back("SYSLOG_IDENTIFIER=delivery-appserver");
    for (const LogField& field : fields) entry.push_back(field.name + ('=' + field.value));
    return entry;
}

QString logField(QStringView text, qsizetype maxChars) {
    return wire::escapedControls(text, maxChars, wire::ControlEscape::Log);
}

QString logToken(QStringView text, qsizetype maxChars) {
    return logField(text, maxChars).replace(u' ', QLatin1String("\\x20"));
}

}  // namespace appserver
