#include "ReportDefinition.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "host/runtime/Exceptions.h"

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
        } else if (c == ':' && i + 1 < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_') &&
                   (i == 0 || sql[i - 1] != ':')) {
            std::size_t j = i + 1;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
            std::string name = sql.substr(i + 1, j - i - 1);
            if (std::find_if(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); }) == names.end())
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
    for (const std::string& name : QueryParamNames(QueryText())) {
        auto it = ParamTypes.find(name);
        bool date = it != ParamTypes.end() && it->second == "date";
        params.CreateParam(date ? TDataType::ftDate : TDataType::ftString, name, TParamType::ptInput);
    }
    return params;
}

TReportDefinition LoadReportDefinition(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        throw Exception("Não foi possível ler a definição de relatório " + path + ": " +
                        f.errorString().toStdString() + ".");
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (doc.isNull() || !doc.isObject())
        throw Exception("A definição de relatório " + path + " não é um JSON válido (" +
                        err.errorString().toStdString() + ", posição " +
                        std::to_string(err.offset) + ").");
    QJsonObject o = doc.object();
    auto need = [&](const char* key) {
        if (!o.value(key).isString() || o.value(key).toString().isEmpty())
            throw Exception("A definição de relatório " + path + " não tem o texto \"" + key + "\".");
        return o.value(key).toString().toStdString();
    };
    TReportDefinition d;
    d.File = path;
    d.Title = need("title");
    d.Code = need("code");
    if (!o.value("query").isArray() || o.value("query").toArray().isEmpty())
        throw Exception("A definição de relatório " + path +
                        " não tem a consulta (\"query\", uma lista de linhas).");
    for (const auto& line : o.value("query").toArray()) d.Query.push_back(line.toString().toStdString());
    for (const auto& s : o.value("screens").toArray()) d.Screens.push_back(s.toString().toStdString());
    for (const auto& c : o.value("columns").toArray()) d.Columns.push_back(c.toString().toStdString());
    QJsonObject params = o.value("params").toObject();
    for (auto it = params.begin(); it != params.end(); ++it) {
        std::string type = it.value().toString().toStdString();
        if (type != "date" && type != "text")
            throw Exception("A definição de relatório " + path + " dá ao parâmetro " +
                            it.key().toStdString() + " o tipo '" + type +
                            "'; use \"date\" ou \"text\".");
        d.ParamTypes[it.key().toStdString()] = type;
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
    std::sort(list.begin(), list.end(),
              [](const TReportDefinition& a, const TReportDefinition& b) { return a.Title < b.Title; });
    return list;
}

}  // namespace host
