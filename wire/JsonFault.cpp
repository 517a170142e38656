/*
 * Groups simdjson's error codes into a few Portuguese clauses, several codes sharing one. Each
 * clause is a string literal, so the returned view stays valid for the whole run.
 */
#include "wire/JsonFault.h"

#include <simdjson.h>

namespace wire {

std::string_view jsonFaultText(int simdjsonError) {
    switch (static_cast<simdjson::error_code>(simdjsonError)) {
        case simdjson::UNESCAPED_CHARS:
            return "um texto contém um caractere de controle sem escape";
        case simdjson::UNCLOSED_STRING:
            return "um texto não tem as aspas de fechamento";
        case simdjson::STRING_ERROR:
            return "um texto tem um escape inválido";
        case simdjson::UTF8_ERROR:
            return "o texto não é UTF-8 válido";
        case simdjson::NUMBER_ERROR:
        case simdjson::NUMBER_OUT_OF_RANGE:
            return "um número é inválido ou grande demais";
        // The atom errors come from a misspelt true, false or null, such as "trux", and share the
        // wording of INCORRECT_TYPE.
        case simdjson::T_ATOM_ERROR:
        case simdjson::F_ATOM_ERROR:
        case simdjson::N_ATOM_ERROR:
        case simdjson::INCORRECT_TYPE:
            return "um valor não é número, texto, lista, objeto, true, false nem null";
        case simdjson::EMPTY:
            return "a linha não tem nenhum valor";
        case simdjson::TRAILING_CONTENT:
            return "há texto depois do fim do valor";
        case simdjson::DEPTH_ERROR:
            return "listas e objetos aninhados fundo demais";
        case simdjson::CAPACITY:
        case simdjson::MEMALLOC:
            return "o texto é grande demais para ser lido";
        // Codes without a case land here, SUCCESS included, so call this only after a failure; a
        // code added by another simdjson release gets this structural wording until it has a case.
        default:
            return "a estrutura de listas e objetos está incompleta ou interrompida";
    }
}

}  // namespace wire
