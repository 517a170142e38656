#pragma once
// The exceptions that travel through handlers. Every one carries a message a person can read.
#include <stdexcept>
#include <string>

namespace host {

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Ends the running handler without a message of its own: whoever raised it has told the user.
// The application's exception handling swallows it.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operação cancelada.") {}
};

// A long task that the person cancelled while it waited (Cancelar during a server call): whoever
// runs the task takes it as a cancel, with no message.
class ECancelled : public Exception {
  public:
    ECancelled() : Exception("Operação cancelada.") {}
};

class EConvertError : public Exception {
    using Exception::Exception;
};

// A form description that cannot be applied: names the description, the line and the word.
class EFormDescriptionError : public Exception {
  public:
    EFormDescriptionError(const std::string& description, int line, const std::string& word,
                          const std::string& problem);
    std::string Description, Word;
    int Line;
};

class EDatabaseError : public Exception {
    using Exception::Exception;
};

// A failure to reach or talk to the application server.
class ESocketError : public Exception {
    using Exception::Exception;
};

// A settings file that is missing, unreadable or has a bad value.
class ESettingsError : public Exception {
    using Exception::Exception;
};

[[noreturn]] void Abort();

}  // namespace host
