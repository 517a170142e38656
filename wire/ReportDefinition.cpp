#include "wire/ReportDefinition.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "wire/SqlMarkers.h"

namespace wire {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::string ReportDefinition::QueryText() const {
    return joinLines(Query);
}

const ReportParam* ReportDefinition::FindParam(const std::string& name) const {
    for (const ReportParam& p : Params)
        if (sameName(p.Name, name)) return &p;
    return nullptr;
}

const ReportColumn* ReportDefinition::FindColumn(const std::string& field) const {
    for (const ReportColumn& c : Columns)
        if (!c.Field.empty() && sameName(c.Field, field)) return &c;
    return nullptr;
}

namespace {

// SQL written as one string or as a list of lines.
std::vector<std::string> lines(const QJsonValue& v) {
    std::vector<std::string> out;
    if (v.isString()) out.push_back(v.toString().toStdString());
    for (const auto& line : v.toArray()) out.push_back(line.toString().toStdString());
    return out;
}

std::string text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

// Thrown inside the reader only, to leave it with the message.
struct Bad {
    std::string message;
};

ReportDefinition read(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        throw Bad{"Não foi possível ler a definição de relatório " + path + ": " +
                  f.errorString().toStdString() + "."};
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (doc.isNull() || !doc.isObject())
        throw Bad{"A definição de relatório " + path + " não é um JSON válido (" +
                  err.errorString().toStdString() + ", posição " + std::to_string(err.offset) +
                  ")."};
    QJsonObject o = doc.object();
    auto need = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString() || v.toString().isEmpty())
            throw Bad{"A definição de relatório " + path + " não tem o texto \"" + key + "\"."};
        return v.toString().toStdString();
    };
    auto bad = [&](const std::string& what) {
        throw Bad{"A definição de relatório " + path + " " + what + "."};
    };
    ReportDefinition d;
    d.File = path;
    d.Title = need("title");
    d.Code = need("code");
    const QJsonValue query = o.value(QLatin1String("query"));
    if (!query.isArray() || query.toArray().isEmpty())
        bad("não tem a consulta (\"query\", uma lista de linhas)");
    for (const auto& line : query.toArray()) d.Query.push_back(line.toString().toStdString());
    for (const auto& s : o.value(QLatin1String("screens")).toArray())
        d.Screens.push_back(s.toString().toStdString());
    for (const auto& item : o.value(QLatin1String("columns")).toArray()) {
        ReportColumn c;
        if (item.isString()) {
            c.Title = item.toString().toStdString();
        } else {
            QJsonObject co = item.toObject();
            c.Title = text(co, "title");
            c.Field = text(co, "field");
            c.Format = text(co, "format");
            c.Key = text(co, "key");
            c.Width = co.value(QLatin1String("width")).toInt(10);
            QJsonObject texts = co.value(QLatin1String("texts")).toObject();
            for (auto it = texts.begin(); it != texts.end(); ++it)
                c.Texts[it.key().toStdString()] = it.value().toString().toStdString();
        }
        if (c.Title.empty() ||
            (c.Format != "" && c.Format != "datetime" && c.Format != "message") || c.Width < 1 ||
            c.Width > 200)
            bad("tem uma coluna sem título, de largura fora de 1 a 200 ou de formato '" + c.Format +
                "'; cada uma é {\"title\": TÍTULO, \"field\": COLUNA, \"format\": \"\", "
                "\"datetime\" ou \"message\"}");
        d.Columns.push_back(std::move(c));
    }
    for (const auto& item : o.value(QLatin1String("filter")).toArray()) {
        QJsonObject fo = item.toObject();
        ReportFilterItem f;
        f.Label = text(fo, "label");
        f.Text = text(fo, "text");
        f.All = text(fo, "all");
        f.AllText = text(fo, "allText");
        f.Lookup = lines(fo.value(QLatin1String("lookup")));
        if (f.Label.empty()) bad("tem uma linha de filtro sem \"label\"");
        d.Filter.push_back(std::move(f));
    }
    QJsonObject totals = o.value(QLatin1String("totals")).toObject();
    d.Totals.Field = text(totals, "field");
    d.Totals.Title = text(totals, "title");
    d.Totals.Grand = text(totals, "grand");
    for (const auto& item : o.value(QLatin1String("params")).toArray()) {
        QJsonObject p = item.toObject();
        std::string name = text(p, "name");
        std::string type = text(p, "type");
        std::string bind = text(p, "bind");
        if (name.empty() || (type != "date" && type != "text"))
            bad("tem um parâmetro sem nome ou de tipo '" + type +
                "'; cada um é {\"name\": NOME, \"type\": \"date\" ou \"text\"}");
        if (!bind.empty() && !(type == "date" && bind == "next-day"))
            bad("pede \"bind\": \"" + bind + "\" para o parâmetro " + name +
                "; só uma data aceita \"bind\", e só \"next-day\"");
        d.Params.push_back({name, type, bind});
    }
    return d;
}

}  // namespace

std::optional<ReportDefinition> readReportDefinition(const std::string& path, std::string* error) {
    try {
        return read(path);
    } catch (const Bad& bad) {
        if (error) *error = bad.message;
        return std::nullopt;
    }
}

std::string boundDateText(const ReportDefinition& report, const std::string& name, double oleDate) {
    auto day = static_cast<qint64>(std::floor(oleDate));
    const ReportParam* declared = report.FindParam(name);
    if (declared && declared->Bind == "next-day") day += 1;
    return QDate(1899, 12, 30)
        .addDays(day)
        .toString(QStringLiteral("yyyy-MM-dd 00:00:00"))
        .toStdString();
}

}  // namespace wire
