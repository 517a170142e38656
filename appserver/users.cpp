/*
 * Reads one user's row for a sign-in check, and creates or changes a user for a command line.
 * findUser() works on a connection already known to Qt by name and tells a missing user apart from
 * a failed query. setUser() checks its input, opens a connection of its own, looks for the table
 * and the branch, hashes the password and writes the row in one transaction. It returns 0 when
 * done, 1 when the database or the hashing failed and 2 when it refuses the request, with the text
 * for the caller in *message.
 */
#include "users.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "password.h"

namespace appserver {

// *user is filled only on Found and *error only on Failed; on Unknown both stay as they were.
UserLookup findUser(const QString& connection, const QString& login, UserRecord* user,
                    QString* error) {
    // With false, Qt hands out the connection as it stands and does not try to open a closed one.
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT NMUSUARIO, DSSENHA, CDFILIAL, IDMODUFILI, IDATIVO "
                                      "FROM USUARIO WHERE CDUSUARIO = ?"))) {
        *error = query.lastError().text();
        return UserLookup::Failed;
    }
    query.bindValue(0, login);
    if (!query.exec()) {
        *error = query.lastError().text();
        return UserLookup::Failed;
    }
    if (!query.next()) {
        // next() returns false both when there is no row and when fetching fails. Without this
        // test a database error would pass for an unknown login.
        if (query.lastError().isValid()) {
            *error = query.lastError().text();
            return UserLookup::Failed;
        }
        return UserLookup::Unknown;
    }
    user->login = login;
    user->name = query.value(0).toString();
    user->hash = query.value(1).toString().toStdString();
    // Blanks around the stored code are cut because the branch is later compared exactly: "01 "
    // would not equal "01".
    user->branch = query.value(2).toString().trimmed();
    // Exactly "S" means yes here and on the next line; a NULL reads as empty text and so means no.
    user->locked = query.value(3).toString() == QLatin1String("S");
    user->active = query.value(4).toString() == QLatin1String("S");
    return UserLookup::Found;
}

namespace {

int refuse(QString* message, const QString& text) {
    *message = text;
    return 2;
}

int failed(QString* message, const QSqlQuery& query) {
    *message = QStringLiteral("erro no banco de dados: %1").arg(query.lastError().text());
    return 1;
}

}  // namespace

// Checks that need no database come first, so bad input is refused before a connection is opened.
// A change replaces the password, the branch and both flags together; the name alone is optional.
int setUser(const DatabaseTarget& target, const UserChange& change, const QString& password,
            QString* message) {
    if (change.login.isEmpty() || change.login.size() > kMaxLoginChars ||
        change.login.trimmed() != change.login) {
        return refuse(message, QStringLiteral("o login deve ter de 1 a %1 caracteres, sem "
                                              "espaços nas pontas.")
                                   .arg(kMaxLoginChars));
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
    const QString name = QStringLiteral("appserver-set-user");
    int status = 0;
    {
        // The handle and the query below live in this inner block because Qt wants none of them
        // left when removeDatabase() drops the connection's name.
        QString error;
        if (!openDatabase(target, name, false, &error)) {
            // This function holds no handle on the connection yet, so the name can be removed
            // right here.
            QSqlDatabase::removeDatabase(name);
            *message = QStringLiteral("não foi possível conectar ao banco de dados: %1").arg(error);
            return 1;
        }
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery query(db);
        // Binds VALUES to the question marks in order, the first at index 0. The one query object
        // is used again each time, so a result must be read before the next run().
        const auto run = [&](const QString& sql, const QVariantList& values) {
            if (!query.prepare(sql)) return false;
            for (int i = 0; i < values.size(); ++i) query.bindValue(i, values.at(i));
            return query.exec();
        };
        // The condition is never true, so no row is read; only the statement's success matters.
        if (!run(QStringLiteral("SELECT 1 FROM USUARIO WHERE 1 = 0"), {})) {
            // A database made before the table existed.
            status = refuse(message, QStringLiteral("a tabela USUARIO não existe neste banco; "
                                                    "crie-a com o CREATE TABLE USUARIO de "
                                                    "db/schema.sql."));
        } else if (!run(QStringLiteral("SELECT 1 FROM FILIAL WHERE CDFILIAL = ?"),
                        {change.branch})) {
            status = failed(message, query);
        } else if (!query.next()) {
            status = refuse(
                message,
                QStringLiteral("a filial %1 não existe (tabela FILIAL).").arg(change.branch));
        } else {
            // Hashed before the transaction begins, so that no transaction stays open for the time
            // a hash takes.
            const std::string hash = hashPassword(password);
            const QString locked = change.locked ? QStringLiteral("S") : QStringLiteral("N");
            const QString active = change.active ? QStringLiteral("S") : QStringLiteral("N");
            const QString hashText = QString::fromStdString(hash);
            if (hash.empty()) {
                *message = QStringLiteral("sem memória para calcular o hash da senha.");
                status = 1;
            } else if (!db.transaction()) {
                *message = QStringLiteral("erro no banco de dados: %1").arg(db.lastError().text());
                status = 1;
            } else {
                // The update comes first and its row count tells whether the user exists, which
                // saves a separate SELECT. SQLite and PostgreSQL count the rows matched, even
                // where the new values equal the old.
                bool ok = run(QStringLiteral("UPDATE USUARIO SET DSSENHA = ?, CDFILIAL = ?, "
                                             "IDMODUFILI = ?, IDATIVO = ? WHERE CDUSUARIO = ?"),
                              {hashText, change.branch, locked, active, change.login});
                // Taken now, since the next run() replaces the count; it also picks the word in
                // the closing message.
                const bool existed = ok && query.numRowsAffected() > 0;
                // An existing user keeps their name unless one is given. A new user without one
                // gets the login as name: login "ana" is inserted with the name "ana".
                if (ok && existed && change.name) {
                    ok = run(QStringLiteral("UPDATE USUARIO SET NMUSUARIO = ? WHERE CDUSUARIO = ?"),
                             {*change.name, change.login});
                } else if (ok && !existed) {
                    ok = run(
                        QStringLiteral("INSERT INTO USUARIO (CDUSUARIO, NMUSUARIO, DSSENHA, "
                                       "CDFILIAL, IDMODUFILI, IDATIVO) VALUES (?, ?, ?, ?, ?, ?)"),
                        {change.login, change.name.value_or(change.login), hashText, change.branch,
                         locked, active});
                }
                if (!ok) {
                    // The message is built before the rollback, so that it tells why the statement
                    // failed.
                    status = failed(message, query);
                    db.rollback();
                } else if (!db.commit()) {
                    *message =
                        QStringLiteral("erro no banco de dados: %1").arg(db.lastError().text());
                    status = 1;
                } else {
                    *message = QStringLiteral("usuário %1 %2.")
                                   .arg(change.login, existed ? QStringLiteral("alterado")
                                                              : QStringLiteral("criado"));
                }
            }
        }
        // Ends the statement before the connection under it is closed.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return status;
}

}  // namespace appserver
