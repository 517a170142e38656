#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace appserver {

namespace {
std::atomic<bool> enabled{true};
}

void setLogEnabled(bool on) {
    enabled = on;
}

namespace {

void write(const char* bytes, size_t size) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(bytes, 1, size, stderr);
    std::fflush(stderr);
}

}  // namespace

void logLine(const QString& line) {
    if (!enabled) return;
    const QByteArray bytes = line.toUtf8() + '\n';
    write(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void logLine(std::string& line) {
    if (!enabled) return;
    line.push_back('\n');
    write(line.data(), line.size());
}

}  // namespace appserver
