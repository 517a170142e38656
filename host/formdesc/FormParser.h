#pragma once
// Reads the text of a form description into its parsed form. The format is described in
// README.md next to this file.
#include <string>

#include "host/runtime/FormValue.h"

namespace host {

// Throws EFormDescriptionError naming source, the line and the word at the first syntax error.
FormDescription ParseFormDescription(const std::string& text, const std::string& source);

}  // namespace host
