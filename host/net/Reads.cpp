/*
 * Looks the name up in the method table; an unknown name counts as not retryable.
 */
#include "Reads.h"

#include "wire/Methods.h"

namespace host::net {

bool IsRetryableRead(std::string_view wireMethod) {
    const wire::Method* method = wire::FindMethod(wireMethod);
    return method && method->retryableRead;
}

}  // namespace host::net
