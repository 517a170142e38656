#pragma once
// An automation script: one command a line, '#' starts a comment, arguments holding blanks in
// double quotes with \" and \\ inside.
#include <string>
#include <vector>

namespace host {

struct TScriptLine {
    int number = 0;
    std::vector<std::string> words;  // the command, then its arguments
    std::vector<bool> quoted;        // per word: written in double quotes ("1001" is a text)
};

// Splits a script into its commands; a line with bad quoting is a TScriptError.
std::vector<TScriptLine> ParseScript(const std::string& text);

struct TScriptError {
    int line;
    std::string message;
};

// A value as a script line prints it: in double quotes with \" and \\ escaped.
std::string QuoteScriptText(const std::string& s);

}  // namespace host
