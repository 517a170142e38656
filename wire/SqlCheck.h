#pragma once
// Whether a report's query is a single SELECT (or WITH ... SELECT), checked before it runs on the
// desk and on the application server. A report definition is a file anyone with access to the
// report folder can change; its query must never write.
#include <string>

namespace wire {

// Empty when SQL is one SELECT, or WITH ... SELECT, with at most a trailing ";"; otherwise what
// is wrong, in Portuguese, for a person ("ela tem um segundo comando depois de ';'").
//
// Read as both SQLite and PostgreSQL read it: quoted texts ('...', E'...'), quoted names ("...")
// and comments (--, /* */) are skipped. Refused: any other first word; a second statement after
// ';'; a word that writes anywhere in it (INSERT, UPDATE, DELETE, MERGE, the INTO of SELECT ...
// INTO, CREATE, DROP, ALTER, COPY, PRAGMA, ATTACH, ...), which also refuses data-modifying WITH
// parts and FOR UPDATE; FOR SHARE / FOR KEY SHARE; the functions that write or change the
// session (set_config, which would turn a read-only session back, nextval, setval, lo_import,
// lo_export, dblink_exec, load_extension); and anything the two
// databases read differently (a '$' dollar quote, a [ or ` quoted name, a backslash in an
// E'...' text, a /* inside a comment), or a text, name or comment left open.
std::string singleSelectProblem(const std::string& sql);

}  // namespace wire
