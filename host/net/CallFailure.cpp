/*
 * Turns a failed call into the message shown to the user and says whether the connection must be
 * closed. Both answers come from the same table row, so a failure's text and its effect on the
 * connection stay together.
 */
#include "CallFailure.h"

namespace host::net {

namespace {

struct TRow {
    TCallFailure failure;
    bool closes;
    // {where}, {method} and {detail} are filled in.
    const char* text;
};

// One row per TCallFailure value; a new value needs its row here, or it takes the text and the
// closing rule of the first. A text need not use every field: the Interrupted one has no {detail},
// so a detail passed with it is not shown.
constexpr TRow kFailures[] = {
    {TCallFailure::Lost, true,
     "A conexão com o servidor de aplicação {where} foi perdida durante a chamada de {method}: "
     "{detail}. Tente novamente; se o problema continuar, verifique se o servidor está no ar."},
    {TCallFailure::LineTooLong, true,
     "O servidor de aplicação {where} enviou à chamada de {method} uma resposta maior que o "
     "limite de {detail} bytes. A conexão foi fechada; restrinja a consulta e tente novamente."},
    {TCallFailure::ReplyTooLarge, false,
     "O servidor de aplicação {where} enviou à chamada de {method} uma resposta grande demais: "
     "{detail}. Restrinja a consulta (um período menor, uma companhia) e tente novamente."},
    {TCallFailure::Malformed, true,
     "O servidor de aplicação {where} enviou uma resposta inválida à chamada de {method}: "
     "{detail}. A conexão foi fechada; verifique se o servidor é compatível com este cliente."},
    {TCallFailure::Interrupted, false,
     "A chamada de {method} ao servidor de aplicação {where} foi interrompida porque a conexão "
     "foi fechada."},
    {TCallFailure::TimedOut, true,
     "O servidor de aplicação {where} não respondeu à chamada de {method} em {detail}. A conexão "
     "foi fechada; tente novamente e, se o problema continuar, verifique o servidor."},
};

const TRow& RowOf(TCallFailure failure) {
    for (const TRow& row : kFailures)
        if (row.failure == failure) return row;
    // Reached only by a value without a row; Lost must stay first, as it is the fallback.
    return kFailures[0];
}

}  // namespace

std::string CallFailureText(TCallFailure failure, const std::string& where,
                            const std::string& method, const std::string& detail) {
    std::string out;
    // Walks the template once, either replacing a field at p or copying one character. With where
    // "srv:80", "servidor {where} foi" becomes "servidor srv:80 foi". Inserted values are not
    // scanned again, so a detail that itself contains "{method}" appears as written.
    for (const char* p = RowOf(failure).text; *p;) {
        const std::string_view rest(p);
        const std::pair<std::string_view, const std::string*> fields[] = {
            {"{where}", &where}, {"{method}", &method}, {"{detail}", &detail}};
        bool filled = false;
        for (const auto& [name, value] : fields) {
            if (rest.substr(0, name.size()) == name) {
                out += *value;
                p += name.size();
                filled = true;
                break;
            }
        }
        // No field starts here, so the character is copied as it is, a lone brace included.
        if (!filled) out += *p++;
    }
    return out;
}

bool ClosesConnection(TCallFailure failure) {
    return RowOf(failure).closes;
}

}  // namespace host::net
