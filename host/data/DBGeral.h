#pragma once
// The shared database module: one connection for the whole process, opened on first use from
// the URL that the settings give ([database] url); or, on a desk signed in to the application
// server, no connection at all: its queries go to the server by name (SetQueryServer).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/runtime/Component.h"
#include "host/runtime/DataPacket.h"

class QSqlDatabase;

namespace host {

// The connection adcGeral. A URL is a SQLite file path, plain or after "sqlite://" (opened
// read-only; a missing file is an error, never created), or
// postgresql://user:password@host:port/dbname (the password may be left out and come from
// PGPASSWORD or ~/.pgpass; see wire::parsePostgresUrl), as a read-only session
// (default_transaction_read_only): every connection the desk opens only reads.
class TDBConnection : public TComponent {
    HOST_CLASS(TDBConnection)
  public:
    explicit TDBConnection(TComponent* owner);
    ~TDBConnection() override;

    void SetUrlProvider(std::function<std::string()> provider) { provider_ = std::move(provider); }
    // The open database, opening it (again, when the URL changed since) as needed. A database
    // that cannot be opened is an EDatabaseError that names the URL without its password.
    QSqlDatabase Database();
    bool Connected() const;
    void Close();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::function<std::string()> provider_;
};

// The database dtbGeral and the transaction ibtGeral: names a query's description refers to;
// both work through adcGeral.
class TDBDatabase : public TComponent {
    HOST_CLASS(TDBDatabase)
  public:
    TDBDatabase(TComponent* owner, TDBConnection* connection)
        : TComponent(owner), connection_(connection) {}
    TDBConnection* Connection() const { return connection_; }

  private:
    TDBConnection* connection_;
};

class TDBTransaction : public TComponent {
    HOST_CLASS(TDBTransaction)
  public:
    TDBTransaction(TComponent* owner, TDBConnection* connection)
        : TComponent(owner), connection_(connection) {}
    TDBConnection* Connection() const { return connection_; }

  private:
    TDBConnection* connection_;
};

class TdtmDBGeral : public TComponent {
    HOST_CLASS(TdtmDBGeral)
  public:
    TdtmDBGeral();
    TDBConnection* adcGeral;
    TDBDatabase* dtbGeral;
    TDBTransaction* ibtGeral;
};

// The process-wide module; it lives until the process ends.
TdtmDBGeral& dtmDBGeral();
// Where the module finds its URL, asked at each opening; the host wires it to the settings.
void SetDatabaseUrlProvider(std::function<std::string()> provider);

// A query's name and its parameters' values, in the query's order, as a signed-in desk sends
// them to the application server, which runs its own copy of the query (Data.OpenQuery).
struct TNamedQuery {
    std::string Name;
    std::vector<std::pair<std::string, TVariant>> Params;
};
// Runs a query on the application server: its rows, or nullopt while the desk is not signed
// in (the query then runs on the database of [database] url). A refusal or a lost server is an
// exception whose message says which.
using TQueryServerFn = std::function<std::optional<TDataPacket>(const TNamedQuery& query)>;
// The host's sign-in sets it; none (the default) runs every query on the database.
void SetQueryServer(TQueryServerFn fn);
// The rows of QUERY from the server, when the hook gives them.
std::optional<TDataPacket> AskQueryServer(const TNamedQuery& query);
}  // namespace host
