#pragma once
// The texts of the module's statements, with '?' markers, and their PostgreSQL form. Header-only
// and free of Qt, so that the benchmark steps the very statements the server runs.
#include <string>

namespace appserver {

// Statement texts are fixed; an empty text argument drops its condition rather than matching
// "anything", so each variant keeps its index path.
inline std::string companhiaSql(bool airline) {
    std::string sql =
        "SELECT C.CDCIA, C.SGCIA, C.NMCIA FROM COMPANHIA C"
        " WHERE EXISTS (SELECT 1 FROM DELIVERY D"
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
        " FROM DELIVERY D JOIN COMPANHIA C ON C.CDCIA = D.CDCIA"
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

}  // namespace appserver
