#include "ReportDefinition.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "host/runtime/Exceptions.h"
#include "host/runtime/FileErrors.h"

namespace host {

std::vector<std::string> QueryParamNames(const std::string& sql) {
    std::vector<std::string> names;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ':' && i + 1 < sql.size() &&
                   (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_') &&
                   (i == 0 || sql[i - 1] != ':')) {
            std::size_t j = i + 1;
            while (j < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_'))
                ++j;
            std::string name = sql.substr(i + 1, j - i - 1);
            if (std::find_if(names.begin(), names.end(), [&](const std::string& n) {
                    return SameName(n, name);
                }) == names.end())
                names.push_back(name);
            i = j - 1;
        }
    }
    return names;
}

std::string TReportDefinition::QueryText() const {
    std::string text;
    for (const auto& line : Query) text += line + "\n";
    return text;
}

TParams TReportDefinition::CreateParams() const {
    TParams params;
    std::vector<std::string> inQuery = QueryParamNames(QueryText());
    auto used = [&](const std::string& name) {
        return std::any_of(inQuery.begin(), inQuery.end(),
                           [&](const std::string& q) { return SameName(q, name); });
    };
    for (const TReportParam& p : Params)
        if (used(p.Name))
            params.CreateParam(p.Type == "date" ? TDataType::ftDate : TDataType::ftString, p.Name,
                               TParamType::ptInput);
    for (const std::string& name : inQuery)
        if (!params.FindParam(name))
            params.CreateParam(TDataType::ftString, name, TParamType::ptInput);
    return params;
}

const TReportParam* TReportDefinition::FindParam(const std::string& name) const {
    for (const TReportParam& p : Params)
        if (SameName(p.Name, name)) return &p;
    return nullptr;
}

namespace {

// SQL written as one string or as a list of lines.
std::vector<std::string> Lines(const QJsonValue& v) {
    std::vector<std::string> lines;
    if (v.isString()) lines.push_back(v.toString().toStdString());
    for (const auto& line : v.toArray()) lines.push_back(line.toString().toStdString());
    return lines;
}

std::string Text(const QJsonObject& o, const char* key) {
    return o.value(key).toString().toStdString();
}

}  // namespace

TReportDefinition LoadReportDefinition(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        throw Exception("Não foi possível ler a definição de relatório " + path + ": " +
                        FileErrorText(f) + ".");
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (doc.isNull() || !doc.isObject())
        throw Exception("A definição de relatório " + path + " não é um JSON válido (" +
                        err.errorString().toStdString() + ", posição " +
                        std::to_string(err.offset) + ").");
    QJsonObject o = doc.object();
    auto need = [&](const char* key) {
        if (!o.value(key).isString() || o.value(key).toString().isEmpty())
            throw Exception("A definição de relatório " + path + " não tem o texto \"" + key +
                            "\".");
        return o.value(key).toString().toStdString();
    };
    TReportDefinition d;
    d.File = path;
    d.Title = need("title");
    d.Code = need("code");
    if (!o.value("query").isArray() || o.value("query").toArray().isEmpty())
        throw Exception("A definição de relatório " + path +
                        " não tem a consulta (\"query\", uma lista de linhas).");
    for (const auto& line : o.value("query").toArray())
        d.Query.push_back(line.toString().toStdString());
    for (const auto& s : o.value("screens").toArray())
        d.Screens.push_back(s.toString().toStdString());
    auto bad = [&](const std::string& what) {
        throw Exception("A definição de relatório " + path + " " + what + ".");
    };
    for (const auto& item : o.value("columns").toArray()) {
        TReportColumn c;
        if (item.isString()) {
            c.Title = item.toString().toStdString();
        } else {
            QJsonObject co = item.toObject();
            c.Title = Text(co, "title");
            c.Field = Text(co, "field");
            c.Format = Text(co, "format");
            c.Key = Text(co, "key");
            c.Width = co.value("width").toInt(10);
            QJsonObject texts = co.value("texts").toObject();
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
    for (const auto& item : o.value("filter").toArray()) {
        QJsonObject fo = item.toObject();
        TReportFilterItem f;
        f.Label = Text(fo, "label");
        f.Text = Text(fo, "text");
        f.All = Text(fo, "all");
        f.AllText = Text(fo, "allText");
        f.Lookup = Lines(fo.value("lookup"));
        if (f.Label.empty()) bad("tem uma linha de filtro sem \"label\"");
        d.Filter.push_back(std::move(f));
    }
    QJsonObject totals = o.value("totals").toObject();
    d.Totals.Field = Text(totals, "field");
    d.Totals.Title = Text(totals, "title");
    d.Totals.Grand = Text(totals, "grand");
    for (const auto& item : o.value("params").toArray()) {
        QJsonObject p = item.toObject();
        std::string name = p.value("name").toString().toStdString();
        std::string type = p.value("type").toString().toStdString();
        std::string bind = p.value("bind").toString().toStdString();
        if (name.empty() || (type != "date" && type != "text"))
            throw Exception("A definição de relatório " + path +
                            " tem um parâmetro sem nome ou de tipo '" + type +
                            "'; cada um é {\"name\": NOME, \"type\": \"date\" ou \"text\"}.");
        if (!bind.empty() && !(type == "date" && bind == "next-day"))
            throw Exception("A definição de relatório " + path + " pede \"bind\": \"" + bind +
                            "\" para o parâmetro " + name +
                            "; só uma data aceita \"bind\", e só \"next-day\".");
        d.Params.push_back({name, type, bind});
    }
    return d;
}

std::vector<TReportDefinition> LoadReportDefinitions(const std::string& dir,
                                                     std::vector<std::string>* errors) {
    std::vector<TReportDefinition> list;
    QDir d(QString::fromStdString(dir));
    for (const QString& name : d.entryList({"*.report.json"}, QDir::Files, QDir::Name)) {
        try {
            list.push_back(LoadReportDefinition(d.filePath(name).toStdString()));
        } catch (const Exception& e) {
            if (errors) errors->push_back(e.Message());
        }
    }
    std::sort(list.begin(), list.end(), [](const TReportDefinition& a, const TReportDefinition& b) {
        return a.Title < b.Title;
    });
    return list;
}

}  // namespace host
