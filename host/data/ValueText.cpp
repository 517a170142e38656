/*
 * Reads a stored variant as text, date or whole number by testing for one held type after another.
 * Null matches none of them and reaches the last line of each function: an empty text, date 0, or,
 * for whole numbers, the text route that ends in an error. Failed conversions throw EConvertError
 * with a message for the user.
 */
#include "ValueText.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DateTimeText.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"

namespace host {

namespace {

std::string NumberText(double d) {
    char buf[32];
    // Fifteen significant digits hide binary rounding, and %g drops trailing zeros: 0.1 + 0.2
    // reads as 0,3 and 12.50 as 12,5.
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    for (char& c : s)
        if (c == '.') c = ',';  // the decimal comma the users read
    return s;
}

}  // namespace

std::string VariantToText(const TVariant& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return NumberText(*d);
    if (auto* t = std::get_if<TDateValue>(&v)) return FormatDateTime(t->value);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    return {};
}

TDateTime VariantToDateTime(const TVariant& v) {
    if (auto* t = std::get_if<TDateValue>(&v)) return t->value;
    // A plain number counts as days, its fraction as the time: 1.5 is noon on 31 December 1899.
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<TDateTime>(*i);
    if (auto* s = std::get_if<std::string>(&v)) {
        TDateTime out = 0;
        if (!ParseDateTime(*s, out)) throw EConvertError("'" + *s + "' não é uma data válida.");
        return out;
    }
    if (std::holds_alternative<bool>(v)) throw EConvertError("Um valor lógico não é uma data.");
    return 0;
}

int TextToInteger(const std::string& text) {
    std::string t = Trim(text);
    const char* begin = t.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise be taken for this call's.
    errno = 0;
    long long n = t.empty() || std::isspace(static_cast<unsigned char>(t[0]))
                      ? 0
                      : std::strtoll(begin, &end, 10);
    // The end pointer must reach the last character, so "12a" fails. 3000000000 fits a long long
    // but not an int, and fails on the range test.
    if (t.empty() || end != begin + t.size() || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        throw EConvertError("'" + text + "' não é um número inteiro válido.");
    return static_cast<int>(n);
}

int VariantToInteger(const TVariant& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        if (*i < INT_MIN || *i > INT_MAX)
            throw EConvertError("'" + std::to_string(*i) + "' não é um número inteiro válido.");
        return static_cast<int>(*i);
    }
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    // A double goes through its text: 3.0 reads "3" and converts, 3.5 reads "3,5" and is refused.
    return TextToInteger(VariantToText(v));
}

}  // namespace host
