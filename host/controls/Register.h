#pragma once

namespace host {
// Makes the control classes known to form descriptions.
void RegisterControlClasses();
}  // namespace host
