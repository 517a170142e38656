// Which report queries count as a single SELECT: the statements the check lets through and the
// ones it refuses, comments, quoted texts and names included.
#include <gtest/gtest.h>

#include "wire/SqlCheck.h"

namespace {

struct SqlCase {
    const char* name;
    const char* sql;
    const char* problem;  // a part of the refusal's text; null: accepted
};

void PrintTo(const SqlCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleSelect : public testing::TestWithParam<SqlCase> {};

TEST_P(SingleSelect, AcceptsReadsAndRefusesEverythingElse) {
    const SqlCase& c = GetParam();
    const std::string problem = wire::singleSelectProblem(c.sql);
    if (!c.problem) {
        EXPECT_EQ(problem, "") << c.sql;
    } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos)
            << c.sql << "\n  refused with: \"" << problem << "\"";
    }
}

const SqlCase kCases[] = {
    // Reads.
    {"Select", "SELECT D.NRDELIVERY FROM DELIVERY D WHERE D.CDFILIAL = :CDFILIAL", nullptr},
    {"LowerCaseAndTrailingSemicolon", "select 1 from filial;  -- fim\n", nullptr},
    {"SeveralTrailingSemicolons", "SELECT 1;;", nullptr},
    {"With", "WITH X AS (SELECT CDCIA FROM COMPANHIA) SELECT * FROM X", nullptr},
    {"WithRecursive",
     "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N) SELECT I FROM N", nullptr},
    {"Parenthesised", "(SELECT 1) UNION (SELECT 2)", nullptr},
    {"LeadingComments", "-- o espelho\n/* do delivery */ SELECT 1", nullptr},
    {"KeywordsInsideTexts", "SELECT 'UPDATE X; DELETE FROM Y' FROM FILIAL WHERE A = 'it''s'",
     nullptr},
    {"KeywordAsQuotedName", "SELECT \"update\", \"a\"\"b\" FROM FILIAL", nullptr},
    {"KeywordsInsideComments", "SELECT 1 -- ; DELETE FROM DELIVERY\nFROM FILIAL /* INSERT; */",
     nullptr},
    {"CastAndMarkers", "SELECT :A::text, CAST(:B AS VARCHAR(10))", nullptr},
    {"SubstringForIsNotLocking", "SELECT SUBSTRING(NMCIA FROM 1 FOR 3) FROM COMPANHIA", nullptr},
    {"WordsThatOnlyStartLikeKeywords",
     "SELECT UPDATED_AT, DELETED, INSERTED, INTOX, OFFSET_X FROM T OFFSET 0", nullptr},
    {"EStringWithoutBackslash", "SELECT E'texto' FROM FILIAL", nullptr},
    {"Replace is a function", "SELECT REPLACE(NMCIA, 'a', 'b') FROM COMPANHIA", nullptr},

    // Not a SELECT at all.
    {"Empty", "  -- nada\n", "vazia"},
    {"Update", "UPDATE DELIVERY SET IDSITDEL = '3'", "não começa por SELECT"},
    {"Delete", "DELETE FROM DELIVERY", "não começa por SELECT"},
    {"Insert", "INSERT INTO FILIAL VALUES ('9', 'x')", "não começa por SELECT"},
    {"Values", "VALUES (1)", "não começa por SELECT"},
    {"Pragma", "PRAGMA writable_schema = 1", "não começa por SELECT"},
    {"UpdateBehindComment", "/* SELECT */ UPDATE DELIVERY SET IDSITDEL = '3'",
     "não começa por SELECT"},

    // A second statement.
    {"SecondStatement", "SELECT 1; DELETE FROM DELIVERY", "segundo comando"},
    {"SecondSelect", "SELECT 1; SELECT 2", "segundo comando"},
    {"SecondStatementAfterText", "SELECT 'a;b'; DROP TABLE DELIVERY", "segundo comando"},
    {"SecondStatementAfterComment", "SELECT 1 /* ; */ ; UPDATE X SET A = 1", "segundo comando"},

    // One statement that writes or locks.
    {"DataModifyingWithUpdate",
     "WITH X AS (UPDATE DELIVERY SET IDSITDEL = '3' RETURNING 1) SELECT * FROM X", "UPDATE"},
    {"DataModifyingWithDelete", "WITH X AS (DELETE FROM DELIVERY RETURNING *) SELECT 1", "DELETE"},
    {"DataModifyingWithInsert",
     "WITH X AS (INSERT INTO FILIAL VALUES ('9','x') RETURNING 1) SELECT 1", "INSERT"},
    {"WithThenUpdate", "WITH X AS (SELECT 1) UPDATE DELIVERY SET IDSITDEL = '3'", "UPDATE"},
    {"SelectInto", "SELECT * INTO COPIA FROM DELIVERY", "INTO"},
    {"ForUpdate", "SELECT * FROM DELIVERY FOR UPDATE", "UPDATE"},
    {"ForNoKeyUpdate", "SELECT * FROM DELIVERY FOR NO KEY UPDATE", "FOR NO"},
    {"ForShare", "SELECT * FROM DELIVERY FOR SHARE", "FOR SHARE"},
    {"ForKeyShare", "SELECT * FROM DELIVERY FOR KEY SHARE", "FOR KEY"},
    {"SetConfigUndoesTheReadOnlySession",
     "SELECT set_config('default_transaction_read_only', 'off', false)", "SET_CONFIG"},
    {"QuotedSetConfigMovesTheSearchPath",
     "SELECT \"pg_catalog\".\"set_config\"('search_path','pg_temp',false)", "SET_CONFIG"},
    {"QuotedSetConfigInAnotherCase", "SELECT \"Set_Config\"('a', 'b', false)", "SET_CONFIG"},
    {"SchemaQualifiedSetConfig", "SELECT pg_catalog.set_config('search_path', 'x', false)",
     "SET_CONFIG"},
    {"QuotedNameWithDoubledQuote", "SELECT \"set\"\"_config\"('a', 'b', false)", nullptr},
    {"QueryToXmlRunsAText",
     "SELECT query_to_xml('SELECT set_config(''a'',''b'',false)', true, true, '')", "QUERY_TO_XML"},
    {"SessionAdvisoryLock", "SELECT pg_advisory_lock(1)", "PG_ADVISORY_LOCK"},
    {"TerminateAnotherSession", "SELECT \"pg_terminate_backend\"(1)", "PG_TERMINATE_BACKEND"},
    {"Nextval", "SELECT nextval('s')", "NEXTVAL"},
    {"LoadExtension", "SELECT load_extension('x')", "LOAD_EXTENSION"},
    {"KeywordRightAfterANumber", "WITH X AS (SELECT 1) SELECT 1INTO T", "INTO"},

    // What the two databases would read differently, or cannot read.
    {"DollarQuote", "SELECT $$; DELETE FROM DELIVERY; $$", "'$'"},
    {"TaggedDollarQuote", "SELECT $a$ x $a$", "'$'"},
    {"BracketName", "SELECT [a'] FROM T; DELETE FROM DELIVERY --", "'['"},
    {"BacktickName", "SELECT `a` FROM T", "'`'"},
    {"UnicodeEscapedName", "SELECT U&\"\\0073et_config\"('a', 'b', false)", "U&"},
    {"UnicodeEscapedText", "SELECT u&'\\0041'", "U&"},
    {"BackslashInEString",
     "WITH A AS (SELECT E'\\''), B AS (DELETE FROM DELIVERY RETURNING 1) SELECT 1 '",
     "barra invertida"},
    {"NestedComment", "SELECT 1 /* /* */ ; DELETE FROM DELIVERY */", "dentro de outro"},
    {"OpenComment", "SELECT 1 /* ; DELETE", "sem o */"},
    {"OpenText", "SELECT 'x; DELETE FROM DELIVERY", "apóstrofos"},
    {"OpenQuotedName", "SELECT \"x FROM T", "aspas"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SingleSelect, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SqlCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
