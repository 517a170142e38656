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

void logLine(const QString& line) {
    if (!enabled) return;
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace appserver
