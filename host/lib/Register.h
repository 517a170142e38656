#pragma once

namespace host {
// Makes the host library's components known to form descriptions.
void RegisterLibraryClasses();
}  // namespace host
