#include "ClientDataSet.h"

#include <algorithm>

#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"
#include "wire/NumberText.h"
#include "wire/OleDate.h"

namespace host {

namespace {

const char* TypeWords(TFieldType t) {
    switch (t) {
        case TFieldType::ftString:
            return "texto";
        case TFieldType::ftDateTime:
            return "data e hora";
        case TFieldType::ftInteger:
            return "número inteiro";
        case TFieldType::ftFloat:
            return "número";
        case TFieldType::ftBoolean:
            return "lógico";
    }
    return "desconhecido";
}

std::string NumberText(double v) {
    std::string text;
    wire::appendShortestNumber(text, v);
    return text;
}

const char* ValueWords(const TVariant& v) {
    switch (v.index()) {
        case 1:
            return "um texto";
        case 2:
            return "um número inteiro";
        case 3:
            return "um número";
        case 4:
            return "uma data";
        case 5:
            return "um valor lógico";
    }
    return "nulo";
}

// A packet value made into what a field of that type keeps, in place; false (the value left as
// it was) when the kinds do not agree. Dates may come as plain numbers of days, which is how the
// wire writes them.
bool Normalize(TVariant& v, TFieldType type) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    switch (type) {
        case TFieldType::ftString:
            return std::holds_alternative<std::string>(v);
        case TFieldType::ftDateTime:
            if (auto* d = std::get_if<double>(&v)) {
                v = TDateValue{*d};
                return true;
            }
            if (auto* i = std::get_if<std::int64_t>(&v)) {
                v = TDateValue{static_cast<TDateTime>(*i)};
                return true;
            }
            return std::holds_alternative<TDateValue>(v);
        case TFieldType::ftInteger:
            return std::holds_alternative<std::int64_t>(v);
        case TFieldType::ftFloat:
            if (auto* i = std::get_if<std::int64_t>(&v)) {
                v = static_cast<double>(*i);
                return true;
            }
            return std::holds_alternative<double>(v);
        case TFieldType::ftBoolean:
            return std::holds_alternative<bool>(v);
    }
    return false;
}

}  // namespace

void TClientDataSet::LoadFromPacket(const TDataPacket& packet) {
    Load(const_cast<TDataPacket&>(packet), false);  // only read, never written
}

void TClientDataSet::LoadFromPacket(TDataPacket&& packet) {
    Load(packet, true);
}

void TClientDataSet::Load(TDataPacket& packet, bool take) {
    // The messages' parts, written only when a packet is refused.
    auto where = [this] {
        return " em " + DisplayName() + " (dados recebidos do servidor de aplicação)";
    };
    const char* const advice =
        " Verifique se o servidor de aplicação é da mesma versão desta tela.";
    if (packet.fields.empty() && packet.rows.empty()) {
        SetContent({});
        return;
    }
    // Work out the whole new content before touching the current one.
    const std::vector<TField*>& fields = Fields();
    std::vector<std::size_t> column;
    std::vector<TFieldType> types;    // each field's, asked once
    std::vector<std::size_t> widths;  // characters a text may have
    std::vector<bool> used(packet.fields.size());
    bool distinct = true;  // no column read by two fields: values can be moved out
    for (TField* f : fields) {
        std::size_t c = 0;
        while (c < packet.fields.size() && !SameName(packet.fields[c].name, f->FieldName())) ++c;
        if (c == packet.fields.size())
            throw EDatabaseError("O campo " + f->FieldName() + " não veio nos dados" + where() +
                                 "." + advice);
        if (packet.fields[c].type != f->DataType())
            throw EDatabaseError("O campo " + f->FieldName() + where() + " veio como " +
                                 TypeWords(packet.fields[c].type) + ", mas é declarado como " +
                                 TypeWords(f->DataType()) + "." + advice);
        if (used[c]) distinct = false;
        used[c] = true;
        column.push_back(c);
        types.push_back(f->DataType());
        widths.push_back(f->DataType() == TFieldType::ftString
                             ? static_cast<std::size_t>(std::max(f->Size(), 0))
                             : std::string::npos);
    }
    // The packet's columns are the fields, in their order: each row is taken whole.
    bool same = take && fields.size() == packet.fields.size();
    for (std::size_t i = 0; same && i < column.size(); ++i) same = column[i] == i;
    const bool moveValues = take && distinct;

    std::vector<Row> rows;
    rows.reserve(packet.rows.size());
    for (std::size_t r = 0; r < packet.rows.size(); ++r) {
        auto& in = packet.rows[r];
        auto line = [r] { return "linha " + std::to_string(r + 1); };
        if (in.size() != packet.fields.size())
            throw EDatabaseError("A " + line() + where() + " tem " + std::to_string(in.size()) +
                                 " valor(es) para " + std::to_string(packet.fields.size()) +
                                 " coluna(s)." + advice);
        Row row;
        if (!same) {
            row.resize(fields.size());
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (moveValues)
                    row[i] = std::move(in[column[i]]);
                else
                    row[i] = in[column[i]];
            }
        }
        Row& values = same ? in : row;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            TField* f = fields[i];
            TVariant& v = values[i];
            if (!Normalize(v, types[i]))
                throw EDatabaseError("O campo " + f->FieldName() + " da " + line() + where() +
                                     " traz " + ValueWords(v) + " onde se espera " +
                                     TypeWords(types[i]) + "." + advice);
            // A date the wire cannot carry has no day to show, and converting it would overflow.
            if (auto* d = std::get_if<TDateValue>(&v); d && !wire::oleDateInRange(d->value))
                throw EDatabaseError("O campo " + f->FieldName() + " da " + line() + where() +
                                     " traz a data " + NumberText(d->value) +
                                     ", fora do intervalo aceito (" +
                                     std::string(wire::kOleDateRangeText) + ")." + advice);
            // No more characters than bytes: only a text longer in bytes is counted.
            if (auto* s = std::get_if<std::string>(&v); s && s->size() > widths[i]) {
                const std::size_t n = CharLength(*s);
                if (n > widths[i])
                    throw EDatabaseError("O valor \"" + *s + "\" do campo " + f->FieldName() +
                                         " da " + line() + where() + " tem " + std::to_string(n) +
                                         " caracteres, mais que os " + std::to_string(f->Size()) +
                                         " do campo." + advice);
            }
        }
        rows.push_back(std::move(values));
    }
    SetContent(std::move(rows));
}

void TClientDataSet::EmptyDataSet() {
    SetContent({});
}

}  // namespace host
