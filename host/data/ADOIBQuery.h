#pragma once
// A read-only query on the shared database module: runs its SQL text with bound parameters and
// keeps every row in memory.
#include <functional>
#include <string>
#include <vector>

#include "DataSet.h"
#include "Params.h"

class QSqlError;
class QSqlQuery;
class QVariant;

namespace host {

// What every query of the desk does with the driver, written once for the data sets and the
// report's statement. `what` names the query in messages ("qryDelivery", "do relatório \"X\"").

// A parameter's value as the driver gets it. A date goes as dateText when one is given, else as
// the text the database keeps dates in (yyyy-mm-dd hh:mm:ss); PostgreSQL reads that as a
// timestamp where the statement compares it with one.
QVariant BoundValue(const TParam& param, const std::string& dateText = {});
// Prepares text on query with a "?" for each :NAME marker, each bound to valueOf(NAME); never a
// value written into the text. A text the driver refuses is an EDatabaseError.
void PrepareBound(QSqlQuery& query, const std::string& text,
                  const std::function<QVariant(const std::string& name)>& valueOf,
                  const std::string& what);
// The driver's failure as the person reads it: "A consulta WHAT não pôde ser executada: ...".
[[noreturn]] void QueryFailed(const QSqlError& error, const std::string& what);
// The value of a date or timestamp column: a QDateTime or QDate of the driver, or a text that
// ParseDateTime reads; anything else is an EDatabaseError naming the column and the query.
TDateTime ColumnDateTime(const QVariant& value, const std::string& field, const std::string& what);
TDateTime ColumnDateTime(const std::string& text, const std::string& field,
                         const std::string& what);

class TDBConnection;
class TDBDatabase;
class TDBTransaction;

// A text field that takes the result column of its name.
class TADOIBStringField : public TStringField {
    HOST_CLASS(TADOIBStringField)
  public:
    explicit TADOIBStringField(TComponent* owner) : TStringField(owner) {}
};

class TADOIBQuery : public TDataSet {
    HOST_CLASS(TADOIBQuery)
  public:
    explicit TADOIBQuery(TComponent* owner) : TDataSet(owner) {}

    // The lines of the statement, run as written. While ParamCheck is on, setting them makes the
    // parameter list the :NAME markers of the text, in order of first appearance, keeping the
    // type and value of those already known by name. Quoted texts, quoted names and comments
    // hold no markers, and "::" is a cast.
    const std::vector<std::string>& SQL() const { return sql_; }
    void SetSQL(const std::vector<std::string>& lines);
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool v) { paramCheck_ = v; }
    TParams& Params() { return params_; }
    const TParams& Params() const { return params_; }
    void SetParams(const TParams& params) { params_ = params; }
    // EDatabaseError "Parâmetro X não encontrado." when the list lacks it.
    TParam* ParamByName(const std::string& name) const { return params_.ParamByName(name); }

    // Where the query runs; without one it runs on dtmDBGeral's adcGeral.
    TDBConnection* Connection() const { return connection_; }
    void SetConnection(TDBConnection* c) { connection_ = c; }
    TDBDatabase* Database() const { return database_; }
    void SetDatabase(TDBDatabase* d) { database_ = d; }
    TDBTransaction* Transaction() const { return transaction_; }
    void SetTransaction(TDBTransaction* t) { transaction_ = t; }

    // Runs the text with the parameters' current values, each bound (never written into the
    // text), reads every row and stands on the first. On the shared module of a desk signed in
    // to the application server, the server runs its own copy of the query named as this one
    // (Name()) with these values instead, and the desk opens no database. Every declared field
    // needs a result column of its name (case aside). Does nothing while already open, so a new run
    // needs Close() first. Failures are EDatabaseError and leave the query closed.
    void Open();
    // The data set whose rows a data source shows: the query itself.
    TDataSet* Query() { return this; }

    // The statement as it goes to the driver (each marker a "?") and the parameter names in
    // the order of their markers; exposed for the tests of the marker rules.
    static std::string PositionalText(const std::string& text, std::vector<std::string>& names);

  private:
    TDBConnection* ActiveConnection() const;
    // The rows from the application server (AskQueryServer); false when it gives none.
    bool OpenOnServer();
    void TraceRun(int rows) const;

    std::vector<std::string> sql_;
    TParams params_;
    bool paramCheck_ = true;
    TDBConnection* connection_ = nullptr;
    TDBDatabase* database_ = nullptr;
    TDBTransaction* transaction_ = nullptr;
};

}  // namespace host
