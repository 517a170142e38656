#pragma once
// The texts of the server's own statements, with '?' markers, and their PostgreSQL form.
// Header-only and free of Qt, so that the benchmark steps the very statements the server runs.
//
// Each table is named with its schema, so that no session setting (a search_path changed by
// whoever shared the connection, a temporary table of the same name) changes what a statement
// reads: written as SQLite's "main.", which the PostgreSQL form turns into "public.".
#include <cctype>
#include <string>

namespace appserver {

// A user's row by login, for the sign-in.
inline std::string usuarioSql() {
    return "SELECT NMUSUARIO, DSSENHA, CDFILIAL, IDMODUFILI, IDATIVO FROM main.USUARIO"
           " WHERE CDUSUARIO = ?";
}

// Statement texts are fixed; an empty text argument drops its condition rather than matching
// "anything", so each variant keeps its index path.
inline std::string companhiaSql(bool airline) {
    std::string sql =
        "SELECT C.CDCIA, C.SGCIA, C.NMCIA FROM main.COMPANHIA C"
        " WHERE EXISTS (SELECT 1 FROM main.DELIVERY D"
        " WHERE D.CDFILIAL = ? AND D.CDCIA = C.CDCIA"
        " AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?)";
    if (airline) sql += " AND C.SGCIA = ?";
    sql += " ORDER BY COALESCE(C.SGCIA, ''), C.CDCIA";
    return sql;
}

// The timestamp comes back as text in both databases (PostgreSQL's is ISO through the session's
// DateStyle), free of any time-zone conversion.
inline std::string deliverySql(bool airline, bool number) {
    std::string sql =
        "SELECT D.IDSITDEL, D.NRDELIVERY, C.SGCIA, D.NRVOO, D.SGTRECHO,"
        " CAST(D.DTEMISDEL AS VARCHAR(32)), C.NMCIA"
        " FROM main.DELIVERY D JOIN main.COMPANHIA C ON C.CDCIA = D.CDCIA"
        " WHERE D.CDFILIAL = ? AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?";
    if (airline) sql += " AND C.SGCIA = ?";
    if (number) sql += " AND D.NRDELIVERY = ?";
    sql += " ORDER BY D.DTEMISDEL, D.NRDELIVERY, C.SGCIA";
    return sql;
}

// '?' markers as $1, $2, ... for PostgreSQL; a '?' inside quotes stays.
inline std::string numberedMarkers(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    char quote = 0;
    int n = 0;
    for (const char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++n);
            continue;
        }
        out += c;
    }
    return out;
}

// A statement of this file as PostgreSQL takes it: "main." as "public.", and numbered markers.
// Only for these texts: "main." is read as a schema wherever it follows no letter, digit, '_' or
// '.', outside quotes.
inline std::string postgresForm(const std::string& sql) {
    static const std::string sqlite = "main.";
    std::string out;
    out.reserve(sql.size() + 32);
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (sql.compare(i, sqlite.size(), sqlite) == 0 &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) ||
                                sql[i - 1] == '_' || sql[i - 1] == '.'))) {
            out += "public.";
            i += sqlite.size() - 1;
            continue;
        }
        out += c;
    }
    return numberedMarkers(out);
}

}  // namespace appserver
