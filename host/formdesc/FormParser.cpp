/*
 * Turns the text of a form description into a tree of components with their properties and
 * children. A recursive-descent parser pulls tokens from the lexer below it with one token of
 * lookahead: the constructor reads the first, Peek shows it, and Next hands it out and reads the
 * following one. A lexical error can therefore surface while the token before it is still being
 * handled. The first error throws EFormDescriptionError, so a caller gets a complete tree or none.
 */
#include "FormParser.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"

namespace host {

namespace {

// Deeper nesting than this is refused rather than risking the stack on hostile input.
constexpr int kMaxDepth = 64;
// Lists, objects and runaway texts are shortened to this many characters in error messages.
constexpr std::size_t kMaxWord = 60;

// Counts characters rather than bytes, so an accented letter is not cut in half. A shortened word
// has 63 characters with its dots.
std::string Shorten(const std::string& word) {
    if (CharLength(word) <= kMaxWord) return word;
    return CharLeft(word, kMaxWord) + "...";
}

// Plain ASCII ranges, independent of the locale: an accented letter cannot be part of a name.
bool IsIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsIdentChar(char c) {
    return IsIdentStart(c) || IsDigit(c);
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 (overlong forms, surrogates and code
// points past U+10FFFF are not well formed).
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i) {
    // char may be signed, which would make bytes from 0x80 up compare as negative numbers.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t n;
    // Bounds for the second byte only; some lead bytes narrow them below. Later bytes may use the
    // full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a surrogate, as ED A0 80 is for U+D800.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        // The same for four bytes: F0 needs at least 0x90 to reach U+10000, and F4 8F BF BF is
        // U+10FFFF, the last code point.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past a sequence cut off by the end
    // of the text.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// kind tells which of text, integer and number has meaning. raw keeps the spelling for error
// messages, so a text has its quotes there but not in text. A fresh token is an End.
struct Token {
    enum class Kind { End, Identifier, String, Integer, Number, Punct };
    Kind kind = Kind::End;
    std::string raw;   // as written
    std::string text;  // a text's decoded content, an identifier's name
    std::int64_t integer = 0;
    double number = 0;
    int line = 1, column = 1;

    bool Is(char punct) const { return kind == Kind::Punct && raw.size() == 1 && raw[0] == punct; }
};

class Parser {
  public:
    Parser(const std::string& text, const std::string& source) : s_(text), source_(source) {
        // The byte order mark is skipped without Advance, so the first visible character is still
        // column 1. This has to happen before the first Lex, which reads from pos_.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        current_ = Lex();
    }

    // Reads one form: class, name and a body in braces, with nothing but blanks and comments after
    // it. It uses up the tokens, so a Parser serves for one call.
    FormDescription Parse() {
        FormDescription d;
        d.source = source_;
        Token cls = Next();
        if (cls.kind != Token::Kind::Identifier) Fail(cls, "expected the form's class and name");
        Token name = Next();
        if (name.kind != Token::Kind::Identifier) Fail(name, "expected the form's name");
        Token open = Next();
        if (!open.Is('{')) Fail(open, "expected '{'");
        d.root.className = cls.text;
        d.root.name = name.text;
        d.root.line = cls.line;
        d.root.column = cls.column;
        ParseBody(d.root, 1);
        Token rest = Next();
        if (rest.kind != Token::Kind::End) Fail(rest, "expected nothing after the form's '}'");
        return d;
    }

  private:
    [[noreturn]] void Fail(const Token& at, const std::string& problem) {
        // The end has no word to show, so the message quotes the last real token and its line
        // instead.
        if (at.kind == Token::Kind::End)
            throw EFormDescriptionError(source_, last_.line, last_.raw,
                                        problem + " before the end of the description");
        throw EFormDescriptionError(source_, at.line, at.raw, problem);
    }
    // For the lexer, which fails before a token is complete and so passes the line and the
    // offending piece itself.
    [[noreturn]] void FailHere(int line, const std::string& word, const std::string& problem) {
        throw EFormDescriptionError(source_, line, Shorten(word), problem);
    }

    Token Next() {
        Token t = std::move(current_);
        // End is not remembered, so last_ still names the final real token when Fail needs it.
        // Calling Next again at the end just gives another End.
        if (t.kind != Token::Kind::End) last_ = t;
        current_ = Lex();
        return t;
    }
    const Token& Peek() const { return current_; }

    // Called with the opening brace already taken; takes everything up to and including the
    // matching closing one.
    void ParseBody(FormNode& node, int depth) {
        // The form's own body is depth 1, so 64 levels pass and the 65th is refused. last_ is the
        // brace that opened it.
        if (depth > kMaxDepth) Fail(last_, "components nested too deeply");
        for (;;) {
            Token t = Next();
            if (t.Is('}')) return;
            if (t.kind != Token::Kind::Identifier) {
                if (t.kind == Token::Kind::End) Fail(t, "expected '}'");
                Fail(t, "expected a property or a component");
            }
            // The token after the first name decides: "=" makes a property, a second name makes it
            // a class followed by a component name, and "{" makes a component with a name only,
            // whose className stays empty.
            if (Peek().Is('=')) {
                Next();
                // Names are compared exactly, so Width and width are two properties. Checking
                // before the value is read puts the error on the repeated name.
                for (const FormProperty& p : node.properties)
                    if (p.name == t.text) Fail(t, "property given twice");
                FormProperty p;
                p.name = t.text;
                p.line = t.line;
                p.column = t.column;
                // Values continue the component's depth count, so the limit covers components and
                // lists together.
                p.value = ParseValue(depth);
                node.properties.push_back(std::move(p));
                continue;
            }
            FormNode child;
            child.line = t.line;
            child.column = t.column;
            if (Peek().kind == Token::Kind::Identifier) {
                child.className = t.text;
                child.name = Next().text;
                Token open = Next();
                if (!open.Is('{')) Fail(open, "expected '{'");
            } else if (Peek().Is('{')) {
                Next();
                child.name = t.text;
            } else {
                Fail(Peek(), "expected '='");
            }
            ParseBody(child, depth + 1);
            node.children.push_back(std::move(child));
        }
    }

    // Reads one value, which for a list or object includes everything up to its closing bracket.
    // Each value keeps its position and a printable word for later error messages.
    FormValue ParseValue(int depth) {
        Token t = Next();
        FormValue v;
        v.line = t.line;
        v.column = t.column;
        v.word = t.raw;
        // In a body at depth 64 a plain value or an empty list still fits, but the items of a list
        // would be at 65 and are refused.
        if (depth > kMaxDepth) Fail(t, "values nested too deeply");
        switch (t.kind) {
            case Token::Kind::End:
                Fail(t, "expected a value");
            case Token::Kind::String:
                v.kind = FormValue::Kind::String;
                v.text = std::move(t.text);
                return v;
            case Token::Kind::Integer:
                v.kind = FormValue::Kind::Integer;
                v.integer = t.integer;
                return v;
            case Token::Kind::Number:
                v.kind = FormValue::Kind::Number;
                v.number = t.number;
                return v;
            case Token::Kind::Identifier:
                // The lexer has no separate token for these two words. Only the lower-case
                // spelling is a Boolean; True remains an identifier.
                if (t.text == "true" || t.text == "false") {
                    v.kind = FormValue::Kind::Boolean;
                    v.boolean = t.text == "true";
                } else {
                    v.kind = FormValue::Kind::Identifier;
                    v.text = std::move(t.text);
                }
                return v;
            case Token::Kind::Punct:
                break;
        }
        if (t.Is('[')) {
            v.kind = FormValue::Kind::List;
            std::string word = "[";
            for (;;) {
                // Commas are optional and may repeat: [1 2], [1, 2] and [1,,2] all give two items.
                if (Peek().Is(',')) {
                    Next();
                    continue;
                }
                if (Peek().Is(']')) break;
                if (Peek().kind == Token::Kind::End) Fail(Peek(), "expected ']'");
                v.items.push_back(ParseValue(depth + 1));
                // The word is rebuilt from the items rather than copied from the text, so [1,  2]
                // is shown as [1 2].
                if (v.items.size() > 1) word += ' ';
                word += v.items.back().word;
            }
            Next();
            // Shortened at each level, so an inner list adds at most 63 characters to the word of
            // the list around it.
            v.word = Shorten(word + "]");
            return v;
        }
        if (t.Is('{')) {
            v.kind = FormValue::Kind::Object;
            std::string word = "{";
            // Works like the list above, with name = value pairs in place of items; a name may
            // occur once per object.
            for (;;) {
                if (Peek().Is(',')) {
                    Next();
                    continue;
                }
                if (Peek().Is('}')) break;
                Token name = Next();
                if (name.kind != Token::Kind::Identifier) {
                    if (name.kind == Token::Kind::End) Fail(name, "expected '}'");
                    Fail(name, "expected a property name or '}'");
                }
                for (const FormProperty& m : v.members)
                    if (m.name == name.text) Fail(name, "property given twice");
                Token eq = Next();
                if (!eq.Is('=')) Fail(eq, "expected '='");
                FormProperty m;
                m.name = name.text;
                m.line = name.line;
                m.column = name.column;
                m.value = ParseValue(depth + 1);
                word += ' ' + m.name + " = " + m.value.word;
                v.members.push_back(std::move(m));
            }
            Next();
            v.word = Shorten(word + " }");
            return v;
        }
        // Reached by punctuation that cannot begin a value, such as "=" or a stray "]".
        Fail(t, "expected a value");
    }

    // --- the lexer ---

    char At(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

    // Moves past n bytes, keeping the line and the column (counted in characters) up to date.
    void Advance(std::size_t n = 1) {
        for (; n > 0 && pos_ < s_.size(); --n, ++pos_) {
            // UTF-8 continuation bytes have the form 10xxxxxx and do not move the column, so "é",
            // two bytes long, counts as one.
            unsigned char b = static_cast<unsigned char>(s_[pos_]);
            if (b == '\n') {
                ++line_;
                column_ = 1;
            } else if ((b & 0xC0) != 0x80) {
                ++column_;
            }
        }
    }

    // A "#" starts a comment up to the end of the line. The newline itself is left for the next
    // round, where Advance counts it. Texts do not pass through here, so a "#" inside quotes is
    // ordinary.
    void SkipBlanksAndComments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                Advance();
            } else if (c == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n') Advance();
            } else {
                break;
            }
        }
    }

    Token Lex() {
        SkipBlanksAndComments();
        Token t;
        // Taken after the blanks, so that messages point at the token and not at the space before
        // it.
        t.line = line_;
        t.column = column_;
        if (pos_ >= s_.size()) return t;
        std::size_t start = pos_;
        char c = s_[pos_];
        if (IsIdentStart(c)) {
            while (IsIdentChar(At(pos_))) Advance();
            t.kind = Token::Kind::Identifier;
            t.raw = t.text = s_.substr(start, pos_ - start);
            return t;
        }
        // A minus belongs to a number only when a digit follows directly; "- 5" is reported as an
        // unexpected character.
        if (IsDigit(c) || (c == '-' && IsDigit(At(pos_ + 1)))) return LexNumber(t);
        if (c == '"') return LexString(t);
        if (c == '=' || c == '{' || c == '}' || c == '[' || c == ']' || c == ',') {
            Advance();
            t.kind = Token::Kind::Punct;
            t.raw = std::string(1, c);
            return t;
        }
        std::size_t n = Utf8SequenceLength(s_, pos_);
        std::string word;
        // A character that cannot be printed is shown by its code, so a byte of 0x01 appears as
        // \x01; others are shown whole, even when several bytes long.
        if (n == 0 || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            word = buf;
        } else {
            word = s_.substr(pos_, n);
        }
        FailHere(t.line, word, "unexpected character");
    }

    // Finds the end of the number first, with pos_ still at its start, then converts it and only
    // then advances.
    Token LexNumber(Token& t) {
        std::size_t start = pos_;
        bool negative = s_[pos_] == '-';
        std::size_t digits = negative ? pos_ + 1 : pos_;
        bool hex = At(digits) == '0' && (At(digits + 1) == 'x' || At(digits + 1) == 'X');
        bool decimal = false;
        std::size_t end = digits;
        if (hex) {
            end = digits + 2;
            while (IsHexDigit(At(end))) ++end;
            if (end == digits + 2) end = digits + 1;  // "0x" alone: reported below as bad
        } else {
            while (IsDigit(At(end))) ++end;
            // The point needs a digit after it. In "1." it stays unread, and the check for
            // leftovers below refuses the number.
            if (At(end) == '.' && IsDigit(At(end + 1))) {
                decimal = true;
                for (++end; IsDigit(At(end));) ++end;
            }
            // An exponent counts only with at least one digit. The step of 2 passes the "e" and
            // whatever follows it, a sign or the first digit.
            if ((At(end) == 'e' || At(end) == 'E') &&
                (IsDigit(At(end + 1)) ||
                 ((At(end + 1) == '+' || At(end + 1) == '-') && IsDigit(At(end + 2))))) {
                decimal = true;
                end += 2;
                while (IsDigit(At(end))) ++end;
            }
        }
        // Takes in whatever is glued to the number, so 12abc or 1.2.3 is reported as one malformed
        // word instead of being split into two tokens.
        if (IsIdentChar(At(end)) || At(end) == '.') {
            while (IsIdentChar(At(end)) || At(end) == '.') ++end;
            FailHere(t.line, s_.substr(start, end - start), "malformed number");
        }
        t.raw = s_.substr(start, end - start);
        const char* first = s_.data() + start;
        const char* last = s_.data() + end;
        if (hex) {
            std::uint64_t u = 0;
            // from_chars accepts no "0x" prefix, so only the digits after it are given, and the
            // sign is handled separately.
            auto r = std::from_chars(s_.data() + digits + 2, last, u, 16);
            // The negative side reaches one further: -0x8000000000000000 is the lowest 64-bit
            // integer, while the same digits without the minus are out of range.
            std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
            if (r.ec != std::errc() || u > limit) FailHere(t.line, t.raw, "number out of range");
            t.kind = Token::Kind::Integer;
            // Negated while unsigned, where wrapping is defined: for 5 this gives 2^64 - 5, which
            // converts to -5. Negating as signed would overflow for the lowest value.
            t.integer = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
        } else if (decimal) {
            // from_chars ignores the locale, so the decimal separator is a point even where the
            // system uses a comma. A value such as 1e999 is out of range.
            auto r = std::from_chars(first, last, t.number);
            if (r.ec != std::errc() || r.ptr != last)
                FailHere(t.line, t.raw, "number out of range");
            t.kind = Token::Kind::Number;
        } else {
            auto r = std::from_chars(first, last, t.integer);
            if (r.ec != std::errc() || r.ptr != last)
                FailHere(t.line, t.raw, "number out of range");
            t.kind = Token::Kind::Integer;
        }
        Advance(end - start);
        return t;
    }

    Token LexString(Token& t) {
        std::size_t start = pos_;
        Advance();
        for (;;) {
            // A text must close on its own line, so a forgotten quote is reported where the text
            // began instead of swallowing the lines after it.
            if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r')
                FailHere(t.line, s_.substr(start, pos_ - start), "unterminated text");
            char c = s_[pos_];
            if (c == '"') {
                Advance();
                break;
            }
            if (c == '\\') {
                char e = At(pos_ + 1);
                const char* decoded = e == '"'    ? "\""
                                      : e == '\\' ? "\\"
                                      : e == 'n'  ? "\n"
                                      : e == 't'  ? "\t"
                                                  : nullptr;
                if (!decoded) {
                    // At gives a zero byte at the end of the input; that, like other control
                    // characters, is left out and the message shows the backslash alone.
                    bool shown = static_cast<unsigned char>(e) >= 0x20 && e != 0x7F;
                    std::size_t n = shown ? Utf8SequenceLength(s_, pos_ + 1) : 0;
                    FailHere(t.line, "\\" + (n ? s_.substr(pos_ + 1, n) : std::string()),
                             "unknown escape in text (use \\\" \\\\ \\n or \\t)");
                }
                t.text += decoded;
                Advance(2);
                continue;
            }
            // A tab may stand in a text as it is. Line breaks never get this far, since the check
            // at the top of the loop stops them.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                FailHere(t.line, s_.substr(start, pos_ - start), "control character in text");
            std::size_t n = Utf8SequenceLength(s_, pos_);
            if (n == 0) FailHere(t.line, s_.substr(start, pos_ - start), "text is not valid UTF-8");
            // Whole sequences are copied, so the decoded text is valid UTF-8 too.
            t.text.append(s_, pos_, n);
            Advance(n);
        }
        t.kind = Token::Kind::String;
        t.raw = s_.substr(start, pos_ - start);
        return t;
    }

    // A reference, not a copy: the text must outlive the parser, as it does in
    // ParseFormDescription, where the parser is a temporary.
    const std::string& s_;
    std::string source_;
    std::size_t pos_ = 0;
    int line_ = 1, column_ = 1;
    // current_ is the lookahead token, not yet handed out; last_ is the latest one handed out that
    // was not End.
    Token current_, last_;
};

}  // namespace

FormDescription ParseFormDescription(const std::string& text, const std::string& source) {
    return Parser(text, source).Parse();
}

}  // namespace host
