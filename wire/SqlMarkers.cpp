#include "wire/SqlMarkers.h"

#include <algorithm>
#include <cctype>

namespace wire {

namespace {

bool nameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string positionalText(const std::string& text, std::vector<std::string>& names) {
    names.clear();
    std::string out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto copyUntil = [&](std::size_t end) {
        end = std::min(end, n);
        out.append(text, i, end - i);
        i = end;
    };
    while (i < n) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside stays part of the quoted text.
            std::size_t j = i + 1;
            while (j < n && !(text[j] == c && (j + 1 >= n || text[j + 1] != c)))
                j += text[j] == c ? 2 : 1;
            copyUntil(j + 1);
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            copyUntil(text.find('\n', i));
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            copyUntil(end == std::string::npos ? n : end + 2);
        } else if (c == ':' && i + 1 < n && text[i + 1] == ':') {
            copyUntil(i + 2);
        } else if (c == ':' && i + 1 < n && nameStart(text[i + 1])) {
            std::size_t j = i + 1;
            while (j < n && nameChar(text[j])) ++j;
            names.push_back(text.substr(i + 1, j - i - 1));
            out += '?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::vector<std::string> markerNames(const std::string& text) {
    std::vector<std::string> all, names;
    positionalText(text, all);
    for (const std::string& name : all)
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return sameName(n, name); }))
            names.push_back(name);
    return names;
}

}  // namespace wire
