#pragma once
// Whether a report's query is a single SELECT (or WITH ... SELECT), checked before it runs on the
// desk and on the application server. A report definition is a file anyone with access to the
// report folder can change; its query must never write.
#include <string>

namespace wire {

// Empty when SQL is one SELECT, or WITH ... SELECT, with at most a trailing ";"; otherwise what
// is wrong, in Portuguese, for a person ("ela tem um segundo comando depois de ';'").
//
// Read as both SQLite and PostgreSQL read it: quoted texts ('...', E'...') and comments (--, /* */)
// are skipped; a quoted name ("...") is read as the name it is, never as a keyword. Refused: any
// other first word; a second statement after
// ';'; a word that writes anywhere in it (INSERT, UPDATE, DELETE, MERGE, the INTO of SELECT ...
// INTO, CREATE, DROP, ALTER, COPY, PRAGMA, ATTACH, ...), which also refuses data-modifying WITH
// parts and FOR UPDATE; FOR SHARE / FOR KEY SHARE; the functions that write or change the
// session, spelt plainly or quoted ("pg_catalog"."set_config"): set_config, which would turn a
// read-only session back or move its search_path, nextval, setval, lo_import, lo_export,
// dblink_exec, load_extension, query_to_xml and its kin (they run a statement held in a text),
// the session's advisory locks, pg_terminate_backend, pg_cancel_backend; and anything the two
// databases read differently (a '$' dollar quote, a [ or ` quoted name, U&"..." or U&'...', a
// backslash in an E'...' text, a /* inside a comment), or a text, name or comment left open.
std::string singleSelectProblem(const std::string& sql);

}  // namespace wire
