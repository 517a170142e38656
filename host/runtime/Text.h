#pragma once
// Texts are UTF-8; lengths and widths count characters, not bytes.
#include <string>

namespace host {

std::size_t CharLength(const std::string& utf8);
std::string CharLeft(const std::string& utf8, std::size_t chars);
std::string UpperCase(const std::string& utf8);
std::string Trim(const std::string& s);
// The text in double quotes with \" and \\ escaped, as trace and script lines print texts.
std::string QuoteText(const std::string& s);
// Replaces each "%s" in turn.
std::string Format(const std::string& pattern, const std::string& arg);
// Overwrites a secret's bytes (a compiler may not drop it), then empties it.
void WipeSecret(std::string& secret);

}  // namespace host
