#pragma once

#include <QString>
#include <string_view>

namespace appserver {

// Widths on the wire count characters (Unicode code points), never bytes nor
// UTF-16 units: "Vôo" has 3.
qsizetype charCount(const QString& s);

// The first MAX characters of S; a surrogate pair is never split.
QString clipChars(const QString& s, qsizetype max);

// S without trailing white space.
QString trimRight(const QString& s);

// The same on UTF-8 text, as the database gives it: characters are code points.
std::size_t charCount(std::string_view utf8);
std::string_view clipChars(std::string_view utf8, std::size_t max);
// Without leading and trailing white space, as QString::trimmed sees it.
std::string_view trimmed(std::string_view utf8);
std::string_view trimRight(std::string_view utf8);

}  // namespace appserver
