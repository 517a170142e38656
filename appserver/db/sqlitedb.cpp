/*
 * Runs SQL against an SQLite file and hands the rows to callbacks. openSqliteConnection opens the
 * file, reads its schema and returns a connection that remembers which file it opened. run then
 * finds or prepares a statement, binds the values and steps it, passing one reused row object to
 * the sinks. current tells the owner when the path has come to name another file, so the
 * connection can be replaced. prepareSqliteForThreads has to come before the first opening.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <map>

#include "sqldb.h"

namespace appserver {

namespace {

// Device and inode together name a file: inode numbers repeat across devices, and the path alone
// would not show that another file was renamed over it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};

bool fileId(const QString& path, FileId* id) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

QString errorText(sqlite3* db, const char* driverText) {
    return QString::fromUtf8(sqlite3_errmsg(db)) + u' ' + QLatin1String(driverText);
}

// A view of the statement's current row, not a copy: run builds one and steps the statement under
// it, so text taken from it holds only until the next step.
class SqliteRow final : public ResultRow {
  public:
    explicit SqliteRow(sqlite3_stmt* statement)
        : statement_(statement), count_(sqlite3_column_count(statement)), scratch_(count_) {}
    int columns() const override { return count_; }
    // Without double quotes, as the server has always named them.
    std::string_view name(int column) const override {
        if (names_.empty()) {
            for (int c = 0; c < count_; ++c) {
                const char* n = sqlite3_column_name(statement_, c);
                std::string name = n ? n : "";
                name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
                names_.push_back(std::move(name));
            }
        }
        return names_[static_cast<std::size_t>(column)];
    }
    bool dateType(int) const override { return false; }
    bool isNull(int column) const override {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }
    std::string_view text(int column) override {
        if (sqlite3_column_type(statement_, column) == SQLITE_FLOAT) {
            // The view returned needs an owner, and one string per column lets a caller hold the
            // text of two float columns of a row at once.
            std::string& s = scratch_[static_cast<std::size_t>(column)];
            s = floatText(sqlite3_column_double(statement_, column));
            return s;
        }
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        // The length is asked after the text, when it counts the bytes of the UTF-8 form. Null
        // comes out as an empty view, like empty text; isNull tells them apart.
        return t ? std::string_view(
                       t, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string_view();
    }

  private:
    sqlite3_stmt* statement_;
    int count_;
    std::vector<std::string> scratch_;
    mutable std::vector<std::string> names_;
};

class SqliteConnection final : public SqlConnection {
  public:
    SqliteConnection(sqlite3* db, QString path, FileId id)
        : db_(db), path_(std::move(path)), id_(id), checked_(Clock::now()) {}
    ~SqliteConnection() override {
        // Statements go first: sqlite3_close_v2 keeps the database open as long as one of them is
        // left.
        for (auto& [key, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }

    long long changes() const override { return changes_; }

    // Looks at the file at most once per kFileCheckMs. A false must be acted on at once, as
    // DbPool::acquire does: the time is stamped before the look, so a second call within the
    // interval answers true.
    bool current() override {
        const Clock::time_point now = Clock::now();
        if (now - checked_ < std::chrono::milliseconds(kFileCheckMs)) return true;
        checked_ = now;
        FileId id;
        // A path that names nothing now keeps the open file: it may be between a remove and a
        // rename, and the old file still answers.
        return !fileId(path_, &id) || id == id_;
    }

  protected:
    bool run(const PreparedSql* key, const std::string& sql, const SqlParams& params,
             const ColumnSink& onColumns, const RowSink& onRow, QString* error) override {
        sqlite3_stmt* statement = nullptr;
        // The key is compared by address and a hit ignores sql, so a key must stay alive and stand
        // for one text as long as the connection lives.
        const auto found = key ? statements_.find(key) : statements_.end();
        if (found != statements_.end()) {
            statement = found->second;
        } else {
            if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                   key ? SQLITE_PREPARE_PERSISTENT : 0, &statement,
                                   nullptr) != SQLITE_OK) {
                *error = errorText(db_, "Unable to execute statement");
                sqlite3_finalize(statement);
                return false;
            }
            if (key) statements_.emplace(key, statement);
        }
        // Finalised here unless kept; reset here when kept, ready for the next call.
        struct Done {
            sqlite3_stmt* statement;
            bool kept;
            ~Done() {
                if (kept) {
                    // Without the reset a query left early would keep its read lock on the file;
                    // clearing drops the pointers into params that SQLITE_STATIC left uncopied.
                    sqlite3_reset(statement);
                    sqlite3_clear_bindings(statement);
                } else {
                    sqlite3_finalize(statement);
                }
            }
        } done{statement, key != nullptr};
        // SQLite takes an unbound marker as NULL, so three values for four markers would otherwise
        // run with the last one NULL.
        if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(statement)) {
            *error = QStringLiteral("Parameter count mismatch");
            return false;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                              static_cast<int>(params[i].size()), SQLITE_STATIC);
        }
        SqliteRow row(statement);
        if (onColumns) onColumns(row);
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) break;
            // Rows already given to onRow are not taken back, so a caller must drop what it built
            // from them when this returns false.
            if (step != SQLITE_ROW) {
                // The specific reason comes with the reset.
                sqlite3_reset(statement);
                *error = errorText(db_, "Unable to fetch row");
                return false;
            }
            if (onRow && !onRow(row)) break;
        }
        // A SELECT leaves SQLite's count alone, so after one this is still the count of the last
        // change made on the connection.
        changes_ = sqlite3_changes64(db_);
        return true;
    }

  private:
    using Clock = std::chrono::steady_clock;
    sqlite3* db_;
    QString path_;
    FileId id_;
    Clock::time_point checked_;
    std::map<const PreparedSql*, sqlite3_stmt*> statements_;
    long long changes_ = 0;
};

}  // namespace

void prepareSqliteForThreads() {
    // Turns off memory statistics, whose counters are kept under a lock shared by all threads.
    // SQLite refuses this setting once it is initialised.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

std::unique_ptr<SqlConnection> openSqliteConnection(const DatabaseTarget& target, bool readOnly,
                                                    QString* error) {
    if (readOnly && !QFileInfo::exists(target.path)) {
        // SQLite's own words ("unable to open database file") hide the usual cause.
        *error = QStringLiteral("o arquivo %1 não existe; verifique o caminho dado em --database")
                     .arg(target.path);
        return nullptr;
    }
    // The file this connection serves: named the same before and after opening, so that a
    // replacement in between is not mistaken for it.
    for (int attempt = 0;; ++attempt) {
        FileId before;
        const bool known = fileId(target.path, &before);
        sqlite3* db = nullptr;
        // The pool hands a connection to one thread at a time: no mutex of SQLite's own.
        const int flags =
            (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
            SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(QFile::encodeName(target.path).constData(), &db, flags, nullptr) !=
            SQLITE_OK) {
            *error = db ? errorText(db, "Error opening database")
                        : QStringLiteral("sem memória para abrir o banco de dados");
            sqlite3_close_v2(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, target.lockTimeoutMs);
        // Opening is lazy in SQLite: read the schema now so a missing or unreadable file fails
        // here rather than in the first query.
        char* message = nullptr;
        if (sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, &message) !=
            SQLITE_OK) {
            *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db)) +
                     QStringLiteral(" Unable to execute statement");
            sqlite3_free(message);
            sqlite3_close_v2(db);
            return nullptr;
        }
        FileId after;
        const bool stillKnown = fileId(target.path, &after);
        // Attempts 0, 1 and 2 may start over; the fourth opening is kept even if the path changed
        // again. A file just created has no earlier identity to compare.
        if (known && stillKnown && !(after == before) && attempt < 3) {
            sqlite3_close_v2(db);
            continue;
        }
        return std::make_unique<SqliteConnection>(db, target.path, stillKnown ? after : before);
    }
}

}  // namespace appserver
