/*
 * Gives the session's three refusal codes their fixed Portuguese text; any other code gets an
 * empty view, not an error.
 */
#include "wire/Rpc.h"

namespace wire {

std::string_view sessionErrorText(int code) {
    switch (code) {
        case kLoginRefused:
            return "Usuário ou senha inválidos.";
        case kNotSignedIn:
            return "Sessão não iniciada.";
        case kBranchRefused:
            return "Filial não permitida para o usuário.";
        default:
            return {};
    }
}

}  // namespace wire
