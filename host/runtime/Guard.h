#pragma once
// Every event that reaches a handler from the event loop passes through Guarded(): no exception
// ever crosses the event loop. An escaping exception goes to the application's handling.
#include <exception>
#include <functional>

namespace host {

using TExceptionHandler = std::function<void(std::exception_ptr)>;

// Installed by the application; until then exceptions are written to standard error.
void SetExceptionHandler(TExceptionHandler handler);
void HandleException(std::exception_ptr e);

template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

}  // namespace host
