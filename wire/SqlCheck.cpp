#include "wire/SqlCheck.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace wire {

namespace {

bool wordStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool wordChar(char c) {
    return wordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Words that have no place in a read-only SELECT. Another statement's first word cannot follow
// (the statement must start with SELECT or WITH, and nothing may follow its ';'), so these are
// the ways one statement writes: a data-modifying WITH part, SELECT ... INTO, FOR UPDATE; and the
// names of statements that write, for good measure.
bool writingKeyword(const std::string& w) {
    static const char* const kWords[] = {"INSERT", "UPDATE", "DELETE",  "MERGE",  "UPSERT",
                                         "INTO",   "CREATE", "DROP",    "ALTER",  "TRUNCATE",
                                         "GRANT",  "REVOKE", "COPY",    "ATTACH", "DETACH",
                                         "PRAGMA", "VACUUM", "REINDEX", "EXECUTE"};
    return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* k) { return w == k; });
}

// The functions that write or change the session, which outlives the report on a pooled
// connection: set_config would turn a read-only session back to read-write or move its
// search_path; query_to_xml and its kin run a statement held in a text; a session's advisory lock
// stays held; the backend functions end or cancel the server's other sessions.
bool sessionFunction(const std::string& w) {
    static const char* const kWords[] = {"SET_CONFIG",
                                         "NEXTVAL",
                                         "SETVAL",
                                         "LO_IMPORT",
                                         "LO_EXPORT",
                                         "DBLINK_EXEC",
                                         "LOAD_EXTENSION",
                                         "QUERY_TO_XML",
                                         "QUERY_TO_XMLSCHEMA",
                                         "QUERY_TO_XML_AND_XMLSCHEMA",
                                         "PG_ADVISORY_LOCK",
                                         "PG_ADVISORY_LOCK_SHARED",
                                         "PG_TRY_ADVISORY_LOCK",
                                         "PG_TRY_ADVISORY_LOCK_SHARED",
                                         "PG_TERMINATE_BACKEND",
                                         "PG_CANCEL_BACKEND"};
    return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* k) { return w == k; });
}

struct Token {
    // A quoted name ("set_config") is a Name: never a keyword, but a function's name all the same.
    enum Kind { Word, Name, Symbol };
    Kind kind;
    std::string text;  // a word or name in upper case, or the symbol's character
};

// The statement's words and symbols, without texts, quoted names and comments; empty with
// PROBLEM set when something cannot be read the same way by both databases.
std::vector<Token> tokens(const std::string& sql, std::string* problem) {
    std::vector<Token> out;
    const std::size_t n = sql.size();
    std::size_t i = 0;
    auto fail = [&](const std::string& what) {
        *problem = what;
        out.clear();
        return out;
    };
    while (i < n) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            i = end == std::string::npos ? n : end + 1;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            if (end == std::string::npos) return fail("ela tem um comentário /* sem o */ final");
            // PostgreSQL nests comments and SQLite does not: the two would see different text.
            if (sql.find("/*", i + 2) < end)
                return fail("ela tem um comentário /* dentro de outro");
            i = end + 2;
        } else if (c == '\'' || c == '"') {
            // U&"..." and U&'...' (PostgreSQL) spell characters as escapes, which SQLite does not
            // know, and would hide a name from this check.
            if (i >= 2 && sql[i - 1] == '&' && (sql[i - 2] == 'U' || sql[i - 2] == 'u') &&
                (i < 3 || !wordChar(sql[i - 3])))
                return fail("ela usa U&, que o SQLite e o PostgreSQL leem de formas diferentes");
            // E'...' (PostgreSQL) takes backslash escapes, which SQLite does not know.
            const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                                 (i < 2 || !wordChar(sql[i - 2]));
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= n)
                    return fail(c == '\'' ? "ela tem um texto entre apóstrofos sem o final"
                                          : "ela tem um nome entre aspas sem o final");
                if (escapes && sql[j] == '\\')
                    return fail("ela tem uma barra invertida num texto E'...'");
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        ++j;  // a doubled quote stays inside
                        continue;
                    }
                    break;
                }
            }
            if (escapes && !out.empty() && out.back().kind == Token::Word && out.back().text == "E")
                out.pop_back();
            if (c == '"') {
                std::string name;
                for (std::size_t k = i + 1; k < j; ++k) {
                    name += sql[k];
                    if (sql[k] == '"') ++k;  // a doubled quote is one
                }
                out.push_back({Token::Name, upper(name)});
            }
            i = j + 1;
        } else if (c == '$' || c == '`' || c == '[') {
            return fail(std::string("ela usa '") + c +
                        "', que o SQLite e o PostgreSQL leem de formas diferentes");
        } else if (wordStart(c)) {
            std::size_t j = i + 1;
            while (j < n && wordChar(sql[j])) ++j;
            out.push_back({Token::Word, upper(sql.substr(i, j - i))});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t j = i + 1;
            // Letters right after the digits (1e5, 0x1F) are read as a word, so that no keyword
            // can hide in a number.
            while (j < n && (std::isdigit(static_cast<unsigned char>(sql[j])) || sql[j] == '.'))
                ++j;
            i = j;
        } else {
            out.push_back({Token::Symbol, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string singleSelectProblem(const std::string& sql) {
    std::string problem;
    std::vector<Token> t = tokens(sql, &problem);
    if (!problem.empty()) return problem;
    // A trailing ";" is the end of the one statement; anything after a ";" is a second one.
    while (!t.empty() && t.back().kind == Token::Symbol && t.back().text == ";") t.pop_back();
    if (t.empty()) return "ela está vazia";
    std::size_t first = 0;
    while (first < t.size() && t[first].kind == Token::Symbol && t[first].text == "(") ++first;
    if (first == t.size() || t[first].kind != Token::Word ||
        (t[first].text != "SELECT" && t[first].text != "WITH"))
        return "ela não começa por SELECT nem por WITH";
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind == Token::Symbol) {
            if (t[k].text == ";") return "ela tem um segundo comando depois de ';'";
            continue;
        }
        if (sessionFunction(t[k].text) || (t[k].kind == Token::Word && writingKeyword(t[k].text)))
            return "ela usa " + t[k].text + ", que não é de leitura";
        if (t[k].kind != Token::Word) continue;
        if (t[k].text == "FOR" && k + 1 < t.size() && t[k + 1].kind == Token::Word &&
            (t[k + 1].text == "SHARE" || t[k + 1].text == "KEY" || t[k + 1].text == "NO"))
            return "ela usa FOR " + t[k + 1].text + ", que trava linhas";
    }
    return {};
}

}  // namespace wire
