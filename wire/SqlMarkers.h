#pragma once
// The :NAME markers of a statement, as desk and server both bind them: the driver gets the text
// with a "?" for each marker, and the values are bound in the markers' order.
#include <string>
#include <vector>

namespace wire {

// The statement as it goes to the driver (each marker a "?") and the parameter names in the
// order of their markers (a name used twice appears twice). Quoted texts, quoted names and
// comments hold no markers, and "::" is a cast.
std::string positionalText(const std::string& text, std::vector<std::string>& names);

// The marker names of a statement, each once, in order of first appearance.
std::vector<std::string> markerNames(const std::string& text);

// ASCII letters compared without case, as parameter and column names are.
bool sameName(const std::string& a, const std::string& b);

}  // namespace wire
