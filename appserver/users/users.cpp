/*
 * Reads a user's row for sign-in, and creates or changes users for a command line. Both forms of
 * findUser() share one prepared statement and one row reader: the first queries a connection the
 * caller holds, the second wraps the look-up in a UserWork and runs it through the pool. setUser()
 * refuses bad input, then works on its own connection: it looks for the table and the branch,
 * hashes the password and writes the row in one transaction. It returns 0 when done, 1 when the
 * database or the hashing failed and 2 when it refuses, with the text in *message.
 */
#include "users.h"

#include <QFileInfo>

#include "appserver/db/dbcall.h"
#include "appserver/db/statements.h"
#include "password.h"

namespace appserver {

namespace {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Kept prepared beside the module's statements.
const PreparedSql& userStatement() {
    // Built on first use, once even if several threads arrive together, and kept to the program's
    // end, so the pointer UserWork takes to it stays valid.
    static const PreparedSql statement(usuarioSql());
    return statement;
}

// The sink keeps its own copy of LOGIN but writes through USER and FOUND, which must outlive the
// query. Columns are read by position, so the statement must select name, hash, branch, locked and
// active in that order.
RowSink userReader(const QString& login, UserRecord* user, bool* found) {
    return [login, user, found](ResultRow& row) {
        *found = true;
        user->login = login;
        user->name = text(row.text(0));
        user->hash = std::string(row.text(1));
        user->branch = text(row.text(2)).trimmed();
        // Exactly "S" means yes, here and for the active flag; other text means no.
        user->locked = row.text(3) == "S";
        user->active = row.text(4) == "S";
        return false;
    };
}

// The look-up as a call of the pool's, so that it is run again as every read is.
class UserWork final : public DbWork {
  public:
    // The sink holds the address of this object's own found, so a UserWork must stay where it was
    // made: a copy's sink would still set the flag of the first.
    UserWork(const QString& login, UserRecord* user) {
        sql.statement = &userStatement();
        sql.params = {login.toStdString()};
        sql.onRow = userReader(login, user, &found);
    }
    CallOutcome finish(const DatabaseTarget& target) override {
        CallOutcome outcome;
        outcome.ok = sql.ok;
        if (!sql.ok)
            outcome.error = {rpc::kDatabaseError,
                             QStringLiteral("Erro no banco de dados: %1")
                                 .arg(withoutConnectionDetails(sql.error, target))};
        return outcome;
    }
    bool found = false;
};

}  // namespace

// A missing row is no error: the query succeeds, found stays false and the answer is Unknown.
UserLookup findUser(SqlConnection& connection, const QString& login, UserRecord* user,
                    QString* error) {
    bool found = false;
    if (!connection.query(userStatement(), {login.toStdString()}, userReader(login, user, &found),
                          error))
        return UserLookup::Failed;
    return found ? UserLookup::Found : UserLookup::Unknown;
}

UserLookup findUser(DbPool& pool, const QString& login, UserRecord* user, RpcError* error) {
    // Lives in this frame until the call has returned, since the sink writes into it and found is
    // read afterwards.
    UserWork work(login, user);
    const CallOutcome outcome = runInLine(pool, work);
    if (!outcome.ok) {
        *error = outcome.error;
        return UserLookup::Failed;
    }
    return work.found ? UserLookup::Found : UserLookup::Unknown;
}

namespace {

int refuse(QString* message, const QString& text) {
    *message = text;
    return 2;
}

int failed(QString* message, const QString& reason) {
    *message = QStringLiteral("erro no banco de dados: %1").arg(reason);
    return 1;
}

}  // namespace

// A change replaces the password, the branch and both flags together, so the caller must supply
// all of them; the name alone is optional.
int setUser(const DatabaseTarget& target, const UserChange& change, const QString& password,
            QString* message) {
    // A login that trimmed() would alter has white space at an end: " ana" is refused, while "ana
    // b" passes.
    if (change.login.isEmpty() || change.login.size() > kMaxLoginChars ||
        change.login.trimmed() != change.login) {
        return refuse(message, QStringLiteral("o login deve ter de 1 a %1 caracteres, sem "
                                              "espaços nas pontas.")
                                   .arg(kMaxLoginChars));
    }
    // A login is typed at the desk and written in the log: no character that cannot be typed.
    for (const QChar c : change.login) {
        // This category holds the tab and the line break, among others.
        if (c.category() == QChar::Other_Control) {
            return refuse(message, QStringLiteral("o login não pode ter caracteres de controle."));
        }
    }
    if (change.name) {
        for (const QChar c : *change.name) {
            if (c.category() == QChar::Other_Control) {
                return refuse(message,
                              QStringLiteral("o nome não pode ter caracteres de controle."));
            }
        }
    }
    if (change.branch.isEmpty()) {
        return refuse(message, QStringLiteral("informe a filial do usuário com --branch CODIGO."));
    }
    if (change.name && change.name->size() > kMaxUserNameChars) {
        return refuse(
            message,
            QStringLiteral("o nome deve ter no máximo %1 caracteres.").arg(kMaxUserNameChars));
    }
    if (password.isEmpty()) {
        return refuse(message, QStringLiteral("a senha está vazia; escreva-a na entrada padrão "
                                              "(uma linha)."));
    }
    // Opened read-write, SQLite would make an empty file where the path is wrong.
    if (target.kind == DatabaseTarget::Kind::Sqlite && !QFileInfo::exists(target.path)) {
        return refuse(message, QStringLiteral("o arquivo %1 não existe; verifique o caminho dado "
                                              "em --database.")
                                   .arg(target.path));
    }
    QString error;
    // Read-write, and a connection of its own: the server's are read-only.
    const std::unique_ptr<SqlConnection> db = openSqlConnection(target, false, &error);
    // From here on the pointer owns the connection, so each return below lets it go without
    // further steps.
    if (!db) {
        *message = QStringLiteral("não foi possível conectar ao banco de dados: %1").arg(error);
        return 1;
    }
    // The runs share one error text, so a failure's reason must be used or copied before the next
    // run().
    const auto run = [&](const char* sql, const SqlParams& values) {
        return db->query(std::string(sql), values, nullptr, &error);
    };
    // The condition is never true, so no row is read and only the statement's success matters.
    if (!run("SELECT 1 FROM USUARIO WHERE 1 = 0", {})) {
        // A database made before the table existed.
        return refuse(message, QStringLiteral("a tabela USUARIO não existe neste banco; crie-a "
                                              "com o CREATE TABLE USUARIO de db/schema.sql."));
    }
    const std::string branch = change.branch.toStdString();
    bool branchFound = false;
    // Called directly because this query needs a sink. A missing branch and a failed query are
    // told apart: the first leaves branchFound false and ends in 2, the second returns 1.
    if (!db->query(
            std::string("SELECT 1 FROM FILIAL WHERE CDFILIAL = ?"), {branch},
            [&](ResultRow&) {
                branchFound = true;
                return false;
            },
            &error)) {
        return failed(message, error);
    }
    if (!branchFound) {
        return refuse(message,
                      QStringLiteral("a filial %1 não existe (tabela FILIAL).").arg(change.branch));
    }
    // Hashed before BEGIN: the slow work holds no transaction open, and running out of memory
    // leaves nothing to roll back.
    const std::string hash = hashPassword(password);
    if (hash.empty()) {
        *message = QStringLiteral("sem memória para calcular o hash da senha.");
        return 1;
    }
    const std::string locked = change.locked ? "S" : "N";
    const std::string active = change.active ? "S" : "N";
    const std::string login = change.login.toStdString();
    if (!run("BEGIN", {})) return failed(message, error);
    // The update comes first, and the count of changed rows then tells whether the user exists,
    // which saves a separate SELECT.
    bool ok =
        run("UPDATE USUARIO SET DSSENHA = ?, CDFILIAL = ?, IDMODUFILI = ?, IDATIVO = ? "
            "WHERE CDUSUARIO = ?",
            {hash, branch, locked, active, login});
    // Read before another statement can replace the count. The final message uses it too, to say
    // whether the user was changed or created.
    const bool existed = ok && db->changes() > 0;
    // An existing user keeps their name unless one is given. A new user without one gets the login
    // instead: login "ana" is inserted with the name "ana".
    if (ok && existed && change.name) {
        const std::string name = change.name->toStdString();
        ok = run("UPDATE USUARIO SET NMUSUARIO = ? WHERE CDUSUARIO = ?", {name, login});
    } else if (ok && !existed) {
        const std::string name = change.name.value_or(change.login).toStdString();
        ok =
            run("INSERT INTO USUARIO (CDUSUARIO, NMUSUARIO, DSSENHA, CDFILIAL, IDMODUFILI, "
                "IDATIVO) VALUES (?, ?, ?, ?, ?, ?)",
                {login, name, hash, branch, locked, active});
    }
    if (!ok) {
        // Copied first, because ROLLBACK goes through run() and could overwrite the reason with
        // its own error.
        const QString reason = error;
        run("ROLLBACK", {});
        return failed(message, reason);
    }
    // The success message is written only after COMMIT has gone through, so it never announces a
    // change that was not stored.
    if (!run("COMMIT", {})) return failed(message, error);
    *message =
        QStringLiteral("usuário %1 %2.")
            .arg(change.login, existed ? QStringLiteral("alterado") : QStringLiteral("criado"));
    return 0;
}

}  // namespace appserver
