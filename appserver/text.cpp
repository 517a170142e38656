/*
 * Counts, clips and trims strings by whole characters, stepping over a surrogate pair as one.
 */
#include "text.h"

namespace appserver {

namespace {

// Width in UTF-16 units of the character starting at I.
qsizetype unitsAt(const QString& s, qsizetype i) {
    return s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate() ? 2 : 1;
}

}  // namespace

qsizetype charCount(const QString& s) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); i += unitsAt(s, i)) ++count;
    return count;
}

// The cut is made only when a further character follows the first MAX: with MAX 3, "abcd" gives
// "abc", while "abc" comes back whole.
QString clipChars(const QString& s, qsizetype max) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); i += unitsAt(s, i)) {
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

}  // namespace appserver
