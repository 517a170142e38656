#pragma once
// Text from outside (a peer's words, a server's message, a report's code) made safe to show: the
// control characters a terminal or a window would act on, the line breaks that would forge a new
// line, and the bidirectional controls (U+202A-U+202E, U+2066-U+2069) that would show the text in
// another order than it is, written as escapes; cut at a length.
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace wire {

// A character never shown as it is: C0 and C1 controls, DEL, U+2028 and U+2029, the bidi
// embeddings, overrides and isolates.
bool isHiddenControl(char32_t c);

enum class ControlEscape {
    // A log field: reversible, one line. Backslash doubled; \n \r \t; \xHH below U+0100, else
    // \u{HHHH}; a lone surrogate as \u{...} too.
    Log,
    // A message shown to a person: line breaks and tabs kept, backslashes as they are; every
    // other hidden control as \u{HHHH}.
    Shown,
};

// TEXT escaped as MODE says, cut after MAXCHARS of its characters with "...(+N)" saying how many
// were left out.
QString escapedControls(QStringView text, qsizetype maxChars, ControlEscape mode);

// The longest server message the desk shows, in characters; the rest is cut.
constexpr qsizetype kMaxShownMessageChars = 2000;

// A server's message (UTF-8) as the desk shows it: escaped as Shown, cut at
// kMaxShownMessageChars.
std::string shownServerText(std::string_view utf8);

}  // namespace wire
