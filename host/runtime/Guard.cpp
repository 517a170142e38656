/*
 * Delivers an escaped exception to the installed handler, or to standard error while there is
 * none.
 */
#include "Guard.h"

#include <iostream>

#include "Exceptions.h"

namespace host {

namespace {
TExceptionHandler& Handler() {
    static TExceptionHandler handler;
    return handler;
}
}  // namespace

void SetExceptionHandler(TExceptionHandler handler) {
    Handler() = std::move(handler);
}

void HandleException(std::exception_ptr e) {
    if (Handler()) {
        try {
            Handler()(e);
        } catch (...) {
            // Guarded calls this from its catch block, so an exception thrown by the handler must
            // stop here.
            std::cerr << "erro ao tratar uma exceção\n";
        }
        return;
    }
    try {
        // EAbort is caught before its base std::exception, which would print it.
        std::rethrow_exception(e);
    } catch (const EAbort&) {
    } catch (const std::exception& ex) {
        std::cerr << ex.what() << '\n';
    } catch (...) {
        std::cerr << "exceção desconhecida\n";
    }
}

}  // namespace host
