#pragma once
// Sizes both ends of the wire hold to, so that what one side sends the other accepts.
#include <cstdint>

namespace wire {

// The longest request line the server reads, without its '\n'.
constexpr std::int64_t kMaxRequestLine = 64 * 1024;
// The deepest nesting of arrays and objects a message may have (a data packet needs 3).
constexpr int kMaxJsonDepth = 64;

}  // namespace wire
