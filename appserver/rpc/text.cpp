/*
 * Counts, clips and trims text by Unicode code point, once for QString and once for UTF-8 bytes.
 * The QString half steps over surrogate pairs with unitsAt; the UTF-8 half finds where characters
 * start by skipping continuation bytes, and decodes one only to ask whether it is white space. The
 * UTF-8 clips and trims return views into the caller's bytes, which must outlive the result.
 */
#include "text.h"

namespace appserver {

namespace {

// Width in UTF-16 units of the character starting at I.
qsizetype unitsAt(const QString& s, qsizetype i) {
    // An unpaired surrogate counts as one character of one unit.
    return s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate() ? 2 : 1;
}

}  // namespace

qsizetype charCount(const QString& s) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); i += unitsAt(s, i)) ++count;
    return count;
}

QString clipChars(const QString& s, qsizetype max) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); i += unitsAt(s, i)) {
        // Tested before counting, so "Vôo" with MAX 2 is cut at the second "o"; a negative MAX
        // never matches and S comes back whole.
        if (count == max) return s.left(i);
        ++count;
    }
    return s;
}

QString trimRight(const QString& s) {
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace()) --end;
    return s.left(end);
}

namespace {

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code point of the sequence S[AT, END); 0xFFFD when it is not a whole one.
char32_t decode(std::string_view s, std::size_t at, std::size_t end) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t length = end - at;
    if (lead < 0x80) return length == 1 ? lead : 0xFFFD;
    char32_t cp = 0;
    std::size_t expected = 0;
    if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F;
        expected = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F;
        expected = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07;
        expected = 4;
    }
    // A stray continuation byte or a lead from 0xF8 up leaves expected at 0, which no sequence
    // matches.
    if (length != expected) return 0xFFFD;
    // Each byte adds six bits: C2 A0 gives 2, then 2 << 6 | 0x20 = 0xA0, the no-break space.
    for (std::size_t i = at + 1; i < end; ++i)
        cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

// The end of the character starting at AT.
std::size_t nextChar(std::string_view s, std::size_t at) {
    ++at;
    while (at < s.size() && continuation(s[at])) ++at;
    return at;
}

bool spaceAt(std::string_view s, std::size_t at, std::size_t end) {
    const char32_t cp = decode(s, at, end);
    // Four bytes can decode as high as 0x1FFFFF, past Unicode's last code point. A malformed
    // sequence arrives as 0xFFFD, which is no space, so trimming stops there.
    return cp < 0x110000 && QChar::isSpace(cp);
}

}  // namespace

std::size_t charCount(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += continuation(c) ? 0 : 1;
    return count;
}

std::string_view clipChars(std::string_view utf8, std::size_t max) {
    // No more bytes than MAX: no more characters either.
    if (utf8.size() <= max) return utf8;
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (continuation(utf8[i])) continue;
        if (count == max) return utf8.substr(0, i);
        ++count;
    }
    return utf8;
}

std::string_view trimRight(std::string_view utf8) {
    std::size_t end = utf8.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && continuation(utf8[start])) --start;
        if (!spaceAt(utf8, start, end)) break;
        end = start;
    }
    return utf8.substr(0, end);
}

std::string_view trimmed(std::string_view utf8) {
    std::size_t start = 0;
    while (start < utf8.size()) {
        const std::size_t end = nextChar(utf8, start);
        if (!spaceAt(utf8, start, end)) break;
        start = end;
    }
    return trimRight(utf8.substr(start));
}

}  // namespace appserver
