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

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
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

}  // namespace appserver
