/*
 * Cuts a script's text into numbered lines of words, with a flag for each word that tells whether
 * it stood in quotes. One pass walks the text line by line and each line character by character.
 * Bad quoting throws at once, so a caller gets the whole script or nothing. Lines without a word
 * are counted but not returned, so the numbers still match the text as written.
 */
#include "Script.h"

#include "host/runtime/Text.h"

namespace host {

std::vector<TScriptLine> ParseScript(const std::string& text) {
    std::vector<TScriptLine> lines;
    int number = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        // A script saved with CR LF line ends would otherwise carry the CR into its last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        TScriptLine parsed;
        parsed.number = number;
        std::size_t i = 0;
        while (i < line.size()) {
            char c = line[i];
            if (c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            // A '#' opens a comment only where a word could begin: in a#b it is part of the word.
            if (c == '#') break;
            std::string word;
            const bool quoted = c == '"';
            if (quoted) {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char d = line[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    if (d == '\\') {
                        if (i >= line.size() || (line[i] != '"' && line[i] != '\\'))
                            throw TScriptError{number,
                                               "bad escape in quoted text (use \\\" or \\\\)"};
                        d = line[i++];
                    }
                    word += d;
                }
                if (!closed) throw TScriptError{number, "unterminated quoted text"};
                if (i < line.size() && line[i] != ' ' && line[i] != '\t')
                    throw TScriptError{number, "a quoted text must be followed by a blank"};
            } else {
                while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                    if (line[i] == '"') throw TScriptError{number, "quote inside a word"};
                    word += line[i++];
                }
            }
            // An empty pair of quotes still makes a word, so an argument can be the empty text.
            parsed.words.push_back(word);
            parsed.quoted.push_back(quoted);
        }
        if (!parsed.words.empty()) lines.push_back(parsed);
        if (end == text.size()) break;
    }
    return lines;
}

std::string QuoteScriptText(const std::string& s) {
    return QuoteText(s);
}

}  // namespace host
