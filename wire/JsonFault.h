#pragma once
// What a person reads when a line is not JSON: desk and server read the wire with simdjson and
// word its refusals alike, in Portuguese.
#include <string_view>

namespace wire {

// The fault behind one of simdjson's error codes (simdjson::error_code, as an int so that this
// header needs no simdjson), as a clause: "um texto tem um escape inválido".
std::string_view jsonFaultText(int simdjsonError);

}  // namespace wire
