#pragma once

#include <QString>

namespace appserver {

// Widths on the wire count characters (Unicode code points), never bytes nor
// UTF-16 units: "Vôo" has 3.
qsizetype charCount(const QString& s);

// The first MAX characters of S; a surrogate pair is never split.
QString clipChars(const QString& s, qsizetype max);

// S without trailing white space.
QString trimRight(const QString& s);

}  // namespace appserver
