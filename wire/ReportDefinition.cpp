/*
 * Reads a report definition from JSON into plain structs and answers lookups on it by name. The
 * small helpers turn an absent member, or one of the wrong type, into an empty value, so read can
 * chain them and test only what a definition must have. It stops at the first fault by throwing
 * Bad, which readReportDefinition turns into nullopt and a message. Later, boundDateText uses the
 * declared parameters to choose which edge of a day a date gives the query.
 */
#include "wire/ReportDefinition.h"

#include <simdjson.h>

#include <QFile>
#include <climits>
#include <cmath>
#include <optional>

#include "wire/JsonFault.h"
#include "wire/OleDate.h"
#include "wire/PeriodBounds.h"
#include "wire/SqlMarkers.h"

namespace wire {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    // The line break after each line ends a "--" comment there and keeps the last word of one line
    // apart from the first of the next.
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::string ReportDefinition::QueryText() const {
    return joinLines(Query);
}

// The pointer leads into Params, so it lasts only while the definition lives and the list is
// unchanged. The reader lets a repeated name through; the first one wins here.
const ReportParam* ReportDefinition::FindParam(const std::string& name) const {
    for (const ReportParam& p : Params)
        if (sameName(p.Name, name)) return &p;
    return nullptr;
}

const ReportColumn* ReportDefinition::FindColumn(const std::string& field) const {
    // Columns without a field are passed over, so an empty name finds nothing.
    for (const ReportColumn& c : Columns)
        if (!c.Field.empty() && sameName(c.Field, field)) return &c;
    return nullptr;
}

namespace {

namespace dom = simdjson::dom;

// A value, or nothing where a member is absent.
using Value = std::optional<dom::element>;

// The member KEY of O (when O is an object), the last when it is given twice.
Value member(const Value& o, std::string_view key) {
    Value found;
    dom::object object;
    // An absent object gives an absent member, so calls chain: text(totals, "field") is empty when
    // "totals" is missing.
    if (!o || o->get_object().get(object) != simdjson::SUCCESS) return found;
    for (const dom::key_value_pair m : object)
        if (m.key == key) found = m.value;
    return found;
}

bool isA(const Value& v, dom::element_type type) {
    return v && v->type() == type;
}

// A text, or empty for anything else.
std::string textOf(const Value& v) {
    std::string_view t;
    // The view points into the parser's memory; the copy lets the text outlive it.
    return isA(v, dom::element_type::STRING) && v->get_string().get(t) == simdjson::SUCCESS
               ? std::string(t)
               : std::string();
}

std::string text(const Value& o, const char* key) {
    return textOf(member(o, key));
}

// The items of a list; none for anything else.
std::vector<Value> items(const Value& v) {
    // These are handles into the parsed document, not copies, and are good only while its parser
    // lives.
    std::vector<Value> out;
    dom::array list;
    if (isA(v, dom::element_type::ARRAY) && v->get_array().get(list) == simdjson::SUCCESS)
        for (const dom::element item : list) out.push_back(item);
    return out;
}

// A whole number that fits an int, or FALLBACK.
int wholeOr(const Value& v, int fallback) {
    double n = 0;
    // 12 and 12.0 both give 12; 12.5, the text "12" and 3000000000 give the fallback. The range is
    // tested before the cast, which is undefined for a double that does not fit an int.
    if (!v || !v->is_number() || v->get_double().get(n) != simdjson::SUCCESS ||
        std::trunc(n) != n || n < INT_MIN || n > INT_MAX)
        return fallback;
    return static_cast<int>(n);
}

// SQL written as one string or as a list of lines.
std::vector<std::string> lines(const Value& v) {
    std::vector<std::string> out;
    // Only one of the two steps adds anything, as items gives none for a string.
    if (isA(v, dom::element_type::STRING)) out.push_back(textOf(v));
    for (const Value& line : items(v)) out.push_back(textOf(line));
    return out;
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
    const QByteArray bytes = f.readAll();
    // Must outlive every element taken from root, so it stays in scope until the definition is
    // complete.
    dom::parser parser;
    dom::element root;
    if (const auto error =
            parser.parse(bytes.constData(), static_cast<std::size_t>(bytes.size())).get(root))
        throw Bad{"A definição de relatório " + path + " não é um JSON válido (" +
                  std::string(jsonFaultText(error)) + ")."};
    const Value o = root;
    if (!isA(o, dom::element_type::OBJECT))
        throw Bad{"A definição de relatório " + path +
                  " não é um JSON válido (esperava um objeto)."};
    // A missing member, one that is not a text and an empty text all look the same here, and give
    // the same message.
    auto need = [&](const char* key) {
        const std::string v = text(o, key);
        if (v.empty())
            throw Bad{"A definição de relatório " + path + " não tem o texto \"" + key + "\"."};
        return v;
    };
    // Throws, so the code after a call runs only when the check has passed.
    auto bad = [&](const std::string& what) {
        throw Bad{"A definição de relatório " + path + " " + what + "."};
    };
    ReportDefinition d;
    d.File = path;
    d.Title = need("title");
    d.Code = need("code");
    // Unlike a filter's "lookup", the query must be a list; a single string gives no items and is
    // refused. An item that is not a text becomes an empty line.
    const std::vector<Value> query = items(member(o, "query"));
    if (query.empty()) bad("não tem a consulta (\"query\", uma lista de linhas)");
    for (const Value& line : query) d.Query.push_back(textOf(line));
    for (const Value& screen : items(member(o, "screens"))) d.Screens.push_back(textOf(screen));
    for (const Value& item : items(member(o, "columns"))) {
        ReportColumn c;
        // A bare string is a column with a title only: no field, and the default width of 10.
        if (isA(item, dom::element_type::STRING)) {
            c.Title = textOf(item);
        } else {
            c.Title = text(item, "title");
            c.Field = text(item, "field");
            c.Format = text(item, "format");
            c.Key = text(item, "key");
            // A missing or fractional width becomes 10, but a width of 0 is kept as 0 and refused
            // by the check below.
            c.Width = wholeOr(member(item, "width"), 10);
            dom::object texts;
            const Value textsValue = member(item, "texts");
            // A "texts" that is not an object is ignored rather than refused.
            if (isA(textsValue, dom::element_type::OBJECT) &&
                textsValue->get_object().get(texts) == simdjson::SUCCESS)
                for (const dom::key_value_pair t : texts)
                    c.Texts[std::string(t.key)] = textOf(t.value);
        }
        // Runs for both forms of column, so a bare empty string is refused for its missing title.
        if (c.Title.empty() ||
            (c.Format != "" && c.Format != "datetime" && c.Format != "message") || c.Width < 1 ||
            c.Width > 200)
            bad("tem uma coluna sem título, de largura fora de 1 a 200 ou de formato '" + c.Format +
                "'; cada uma é {\"title\": TÍTULO, \"field\": COLUNA, \"format\": \"\", "
                "\"datetime\" ou \"message\"}");
        d.Columns.push_back(std::move(c));
    }
    for (const Value& item : items(member(o, "filter"))) {
        ReportFilterItem f;
        f.Label = text(item, "label");
        f.Text = text(item, "text");
        f.All = text(item, "all");
        f.AllText = text(item, "allText");
        f.Lookup = lines(member(item, "lookup"));
        // The label is the one member a filter line must have; the others may stay empty.
        if (f.Label.empty()) bad("tem uma linha de filtro sem \"label\"");
        d.Filter.push_back(std::move(f));
    }
    // Totals are optional: without them all three texts stay empty.
    const Value totals = member(o, "totals");
    d.Totals.Field = text(totals, "field");
    d.Totals.Title = text(totals, "title");
    d.Totals.Grand = text(totals, "grand");
    for (const Value& p : items(member(o, "params"))) {
        std::string name = text(p, "name");
        std::string type = text(p, "type");
        std::string bind = text(p, "bind");
        if (name.empty() || (type != "date" && type != "text"))
            bad("tem um parâmetro sem nome ou de tipo '" + type +
                "'; cada um é {\"name\": NOME, \"type\": \"date\" ou \"text\"}");
        // Lets only "", "end-of-day" and "next-day" through, the last two for dates alone, so
        // boundDateText can treat whatever is left as the start of the day.
        if (!bind.empty() && !(type == "date" && (bind == "end-of-day" || bind == "next-day")))
            bad("pede \"bind\": \"" + bind + "\" para o parâmetro " + name +
                "; só uma data aceita \"bind\", e só \"end-of-day\" ou \"next-day\"");
        d.Params.push_back({name, type, bind});
    }
    return d;
}

}  // namespace

std::optional<ReportDefinition> readReportDefinition(const std::string& path, std::string* error) {
    try {
        return read(path);
    } catch (const Bad& bad) {
        // The caller may pass null when it does not need the message; on success the text is left
        // untouched.
        if (error) *error = bad.message;
        return std::nullopt;
    }
}

std::string boundDateText(const ReportDefinition& report, const std::string& name, double oleDate) {
    // A name the report does not declare is bound as the start of the day. For 45366.75, in the
    // afternoon of 2024-03-15, "end-of-day" gives "2024-03-15 23:59:59.999999", "next-day" gives
    // "2024-03-16 00:00:00", and no bind gives "2024-03-15 00:00:00".
    const ReportParam* declared = report.FindParam(name);
    const std::string bind = declared ? declared->Bind : std::string();
    if (bind == "end-of-day") return periodEndText(oleDate);
    if (bind == "next-day") return periodNextDayText(oleDate);
    return periodStartText(oleDate);
}

}  // namespace wire
