/*
 * Small helpers for UTF-8 text. Character counts are code points, found by skipping continuation
 * bytes, so a letter followed by a combining accent counts as two.
 */
#include "Text.h"

#include <string.h>  // explicit_bzero

#include <QString>

namespace host {

std::size_t CharLength(const std::string& utf8) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 turns into 0x80.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string CharLeft(const std::string& utf8, std::size_t chars) {
    std::size_t n = 0, i = 0;
    for (; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            // Stopping at the next character's first byte keeps the last one whole: one character
            // of "éa" is two bytes.
            if (n == chars) break;
            ++n;
        }
    }
    return utf8.substr(0, i);
}

std::string UpperCase(const std::string& utf8) {
    return QString::fromStdString(utf8).toUpper().toStdString();
}

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string QuoteText(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

std::string Format(const std::string& pattern, const std::string& arg) {
    std::string r;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            // The argument isn't scanned again, so a "%s" inside it stays as text.
            r += arg;
            ++i;
        } else {
            r += pattern[i];
        }
    }
    return r;
}

void WipeSecret(std::string& secret) {
    // The wipe precedes clear(), which needn't erase the buffer.
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace host
