/*
 * Builds the form error's message, which joins description, line, word and problem, while keeping
 * the first three as fields for code that handles the error.
 */
#include "Exceptions.h"

namespace host {

EFormDescriptionError::EFormDescriptionError(const std::string& description, int line,
                                             const std::string& word, const std::string& problem)
    : Exception("Erro na descrição do formulário " + description + ", linha " +
                std::to_string(line) + ", em '" + word + "': " + problem),
      Description(description),
      Word(word),
      Line(line) {}

void Abort() {
    throw EAbort();
}

}  // namespace host
