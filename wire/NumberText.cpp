/*
 * Writes a double through std::to_chars, whose shortest form fits the 32-byte buffer.
 */
#include "wire/NumberText.h"

#include <charconv>

namespace wire {

void appendShortestNumber(std::string& out, double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace wire
