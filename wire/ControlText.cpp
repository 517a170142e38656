/*
 * Decodes, escapes and cuts text by walking its UTF-16 units once and writing the hidden ones as
 * escapes. A server's message is first decoded from UTF-8 and then takes the same loop in Shown
 * mode; the mode decides which branch of the chain a character reaches.
 */
#include "wire/ControlText.h"

namespace wire {

bool isHiddenControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString escapedControls(QStringView text, qsizetype maxChars, ControlEscape mode) {
    const bool log = mode == ControlEscape::Log;
    QString out;
    qsizetype kept = 0;
    qsizetype i = 0;
    // KEPT counts source characters, not the longer escapes written for them, and a surrogate pair
    // counts as one.
    for (; i < text.size() && kept < maxChars; ++i, ++kept) {
        const QChar c = text[i];
        const char32_t code = c.unicode();
        if (!log && (c == u'\n' || c == u'\t')) {
            out += c;
        } else if (log && c == u'\\') {
            out += QLatin1String("\\\\");
        } else if (log && c == u'\n') {
            out += QLatin1String("\\n");
        } else if (log && c == u'\r') {
            out += QLatin1String("\\r");
        } else if (log && c == u'\t') {
            out += QLatin1String("\\t");
        } else if (log && code < 0x100 && isHiddenControl(code)) {
            // Two digits, zero-filled: 0x1b becomes \x1b and 0x07 becomes \x07.
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
        } else if (isHiddenControl(code) || c.isSurrogate()) {
            // Surrogates alone too: a lone one would turn into a replacement in UTF-8.
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                // Both halves are copied together, the second consumed here, so the cut cannot
                // fall between them.
                out += c;
                out += text[++i];
                continue;
            }
            out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    // Counted in UTF-16 units, so a pair left out adds two.
    if (i < text.size()) out += QStringLiteral("...(+%1)").arg(text.size() - i);
    return out;
}

std::string shownServerText(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return escapedControls(text, kMaxShownMessageChars, ControlEscape::Shown).toStdString();
}

}  // namespace wire
