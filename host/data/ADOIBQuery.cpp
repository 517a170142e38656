/*
 * Runs a SQL statement with named parameters and loads its whole result as rows whose values
 * follow the order of the declared fields. Open asks the application server first and turns to the
 * database driver only when that gives no packet. Both paths match fields to result columns by
 * name, collect the rows in a local vector and call SetContent last, so an exception on the way
 * leaves the data set's content as it was. SetSQL comes before Open, because it builds the
 * parameter list whose values Open binds. The free functions keep no state and can serve other
 * statements too.
 */
#include "ADOIBQuery.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "DBGeral.h"
#include "DateTimeText.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"
#include "host/runtime/Trace.h"
#include "wire/ReportDefinition.h"
#include "wire/SqlMarkers.h"

namespace host {

QVariant BoundValue(const TParam& p, const std::string& dateText) {
    const TVariant& v = p.Value();
    if (auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
    if (auto* t = std::get_if<TDateValue>(&v))
        return QString::fromStdString(dateText.empty() ? FormatIsoDateTime(t->value) : dateText);
    // std::int64_t is long on some platforms, a type QVariant has no constructor for, hence the
    // explicit qlonglong.
    if (auto* i = std::get_if<std::int64_t>(&v)) return QVariant::fromValue<qlonglong>(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    // Reached when the parameter holds none of the types above: it is bound as a null typed by its
    // declared type, or as a null string when that type is unknown.
    switch (p.DataType()) {
        case TDataType::ftInteger:
            return QVariant(QMetaType::fromType<qlonglong>());
        case TDataType::ftFloat:
            return QVariant(QMetaType::fromType<double>());
        case TDataType::ftBoolean:
            return QVariant(QMetaType::fromType<bool>());
        default:
            return QVariant(QMetaType::fromType<QString>());
    }
}

// The names come one per marker, repeats included: "a = :X or b = :X" gives X twice, so valueOf is
// called for positions 0 and 1 and both get the value.
void PrepareBound(QSqlQuery& query, const std::string& text,
                  const std::function<QVariant(const std::string& name)>& valueOf,
                  const std::string& what) {
    std::vector<std::string> names;
    const std::string positional = wire::positionalText(text, names);
    if (!query.prepare(QString::fromStdString(positional))) QueryFailed(query.lastError(), what);
    for (std::size_t i = 0; i < names.size(); ++i)
        query.bindValue(static_cast<int>(i), valueOf(names[i]));
}

void QueryFailed(const QSqlError& error, const std::string& what) {
    // The message adds its own full stop after the reason, so trailing dots are cut; simplified()
    // also folds line breaks in the driver's text into single spaces.
    QString reason = error.text().simplified();
    while (reason.endsWith('.')) reason.chop(1);
    throw EDatabaseError("A consulta " + what + " não pôde ser executada: " + reason.toStdString() +
                         ". Verifique o banco de dados configurado em [database] url.");
}

TDateTime ColumnDateTime(const std::string& text, const std::string& field,
                         const std::string& what) {
    TDateTime d = 0;
    if (!ParseDateTime(text, d))
        throw EDatabaseError("A coluna " + field + " da consulta " + what + " traz '" + text +
                             "', que não é uma data.");
    return d;
}

TDateTime ColumnDateTime(const QVariant& v, const std::string& field, const std::string& what) {
    if (v.metaType() == QMetaType::fromType<QDateTime>()) return FromQDateTime(v.toDateTime());
    // A plain date becomes its midnight, taken in UTC because a local zone can skip midnight when
    // clocks change.
    if (v.metaType() == QMetaType::fromType<QDate>())
        return FromQDateTime(v.toDate().startOfDay(Qt::UTC));
    return ColumnDateTime(v.toString().toStdString(), field, what);
}

std::string TADOIBQuery::PositionalText(const std::string& text, std::vector<std::string>& names) {
    return wire::positionalText(text, names);
}

void TADOIBQuery::SetSQL(const std::vector<std::string>& lines) {
    sql_ = lines;
    if (!paramCheck_) return;
    std::vector<std::string> names;
    PositionalText(wire::joinLines(sql_), names);
    // Rebuilding the list drops names the new text lacks. With A=1 and B=2 known, a text holding
    // :B, :C, :B leaves B=2 and an unset C.
    TParams fresh;
    for (const std::string& name : names) {
        if (fresh.FindParam(name)) continue;
        TParam* p = fresh.CreateParam(TDataType::ftUnknown, name);
        if (const TParam* known = params_.FindParam(name)) *p = *known;
    }
    params_ = fresh;
}

// The first connection found wins: the query's own, its database's, its transaction's, then the
// shared one. A database or transaction that has no connection is passed over.
TDBConnection* TADOIBQuery::ActiveConnection() const {
    if (connection_) return connection_;
    if (database_ && database_->Connection()) return database_->Connection();
    if (transaction_ && transaction_->Connection()) return transaction_->Connection();
    return dtmDBGeral().adcGeral;
}

bool TADOIBQuery::OpenOnServer() {
    // Compares the resolved connection, so a query explicitly set to adcGeral still qualifies,
    // while one on another connection goes straight to the driver.
    if (ActiveConnection() != dtmDBGeral().adcGeral) return false;
    // Only the name and the parameter values are passed on, not the SQL text.
    TNamedQuery named{Name(), {}};
    for (const TParam& p : params_) named.Params.emplace_back(p.Name(), p.Value());
    std::optional<TDataPacket> packet = AskQueryServer(named);
    if (!packet) return false;

    const std::string who = DisplayName();
    std::vector<std::size_t> column;
    // Column positions are found once, before the rows, so a missing column raises even when the
    // packet has no rows.
    for (TField* f : Fields()) {
        std::size_t c = 0;
        while (c < packet->fields.size() && !SameName(packet->fields[c].name, f->FieldName())) ++c;
        if (c == packet->fields.size())
            throw EDatabaseError("A consulta " + who +
                                 " do servidor de aplicação não traz a coluna " + f->FieldName() +
                                 " que o campo " + f->Name() +
                                 " lê. O servidor é de outra versão que a tela: atualize-o.");
        column.push_back(c);
    }
    std::vector<Row> rows;
    rows.reserve(packet->rows.size());
    for (std::vector<TVariant>& values : packet->rows) {
        Row row;
        // A row shorter than the column list yields empty values for the columns it lacks.
        for (std::size_t c : column)
            row.push_back(c < values.size() ? std::move(values[c]) : TVariant{});
        rows.push_back(std::move(row));
    }
    SetContent(std::move(rows));
    TraceRun(RecordCount());
    return true;
}

void TADOIBQuery::Open() {
    if (Active()) return;
    if (OpenOnServer()) return;
    const std::string who = DisplayName();
    // Asked for only after the server path has declined, since a desk served by the application
    // server opens no database.
    QSqlDatabase db = ActiveConnection()->Database();

    std::vector<Row> rows;
    {
        // The inner block destroys the driver's query before SetContent runs, so its result set is
        // released by then; rows lives outside to survive it.
        QSqlQuery q(db);
        // Must be set before the statement is executed. The rows are read once, front to back, so
        // the driver need not cache them for going back.
        q.setForwardOnly(true);
        // With ParamCheck off, SetSQL leaves the list alone, so the caller must supply a parameter
        // for each marker or ParamByName raises here.
        PrepareBound(
            q, wire::joinLines(sql_),
            [this](const std::string& name) { return BoundValue(*params_.ParamByName(name)); },
            who);
        if (!q.exec()) QueryFailed(q.lastError(), who);

        const QSqlRecord record = q.record();
        std::vector<int> column;
        for (TField* f : Fields()) {
            int c = 0;
            while (c < record.count() &&
                   !SameName(record.fieldName(c).toStdString(), f->FieldName()))
                ++c;
            if (c == record.count())
                throw EDatabaseError("A consulta " + who + " não traz a coluna " + f->FieldName() +
                                     " que o campo " + f->Name() +
                                     " lê. Verifique o banco de dados configurado em "
                                     "[database] url.");
            column.push_back(c);
        }
        while (q.next()) {
            Row row;
            for (std::size_t i = 0; i < column.size(); ++i) {
                const QVariant v = q.value(column[i]);
                TField* f = Fields()[i];
                // Tested before the conversions, which would turn a null into 0, false or an empty
                // text.
                if (v.isNull()) {
                    row.emplace_back();
                    continue;
                }
                // The field's declared type decides the conversion, not the column's: a text
                // column holding "12" reaches an ftInteger field as the number 12.
                switch (f->DataType()) {
                    case TFieldType::ftDateTime:
                        row.emplace_back(TDateValue{ColumnDateTime(v, f->FieldName(), who)});
                        break;
                    case TFieldType::ftInteger:
                        row.emplace_back(std::int64_t{v.toLongLong()});
                        break;
                    case TFieldType::ftFloat:
                        row.emplace_back(v.toDouble());
                        break;
                    case TFieldType::ftBoolean:
                        row.emplace_back(v.toBool());
                        break;
                    default:
                        row.emplace_back(v.toString().toStdString());
                        break;
                }
            }
            rows.push_back(std::move(row));
        }
        // next() returns false both at the end and on a failure. Without this test, a read broken
        // off halfway would pass for a complete result.
        if (q.lastError().isValid()) QueryFailed(q.lastError(), who);
    }
    SetContent(std::move(rows));
    TraceRun(RecordCount());
}

// Runs after SetContent on both paths. Without parameters the line reads like "query qryDelivery
// -> 3 rows".
void TADOIBQuery::TraceRun(int rows) const {
    if (!TraceOn()) return;
    std::string line = "query " + DisplayName();
    if (params_.Count() > 0) line += " " + DescribeParams(params_);
    Trace(line + " -> " + std::to_string(rows) + " rows");
}

}  // namespace host
